/*
 * Reads, checks and writes the settings as JSON, driven by one table that ties each key to its
 * Config member. File text passes through FileReader event by event, while a value that is already
 * parsed goes through config_from_value; both end in assign, which checks the type and stores the
 * value. Either may be an object by key or an array in table order, and settings left out keep
 * their defaults. Saving walks the same table and puts the text in place through a draft file,
 * which is synced and then renamed over the old one.
 */
#include "app/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <variant>

#include "app/app_core.hpp"
#include "app/json_text.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/source_file.hpp"
#include "engine/files/write_all.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNulCharacter = "unexpected NUL character";

using Member =
    std::variant<bool Config::*, double Config::*, std::string Config::*, std::uint32_t Config::*>;

// Ties a JSON key to the member it fills. The alternative held by the variant carries the member's
// type, which picks the check in assign and the text form in value_text.
struct Field {
    std::string_view key;
    Member member;
};

// The order matters: it is the order of the written keys and the place of each value in the array
// form, where the first element is sound_enabled. A new entry must also raise the array size and
// the width of seen_ in FileReader, which has one bit for each entry.
const std::array<Field, 10>& fields() {
    static const std::array<Field, 10> table = {{
        {"sound_enabled", &Config::sound_enabled},
        {"solid_style", &Config::solid_style},
        {"quality", &Config::quality},
        {"preserve_metadata", &Config::preserve_metadata},
        {"output_directory", &Config::output_directory},
        {"reveal_after_conversion", &Config::reveal_after_conversion},
        {"convert_modifier", &Config::convert_modifier},
        {"tools_modifier", &Config::tools_modifier},
        {"actions_modifier", &Config::actions_modifier},
        {"paused", &Config::paused},
    }};
    return table;
}

// None means an unknown key, which both readers skip without an error.
std::optional<size_t> field_index(std::string_view key) {
    for (size_t i = 0; i < fields().size(); ++i) {
        if (fields()[i].key == key)
            return i;
    }
    return std::nullopt;
}

// One JSON value as a field sees it; containers only by their kind.
struct Object {};
struct Array {};
using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                           Object, Array>;

// Words a value for an error message: -3 gives integer `-3`, while an object gives just map, since
// its content was not kept.
std::string describe(const Value& value) {
    struct Describe {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
        std::string operator()(std::int64_t i) const {
            return "integer `" + std::to_string(i) + "`";
        }
        std::string operator()(std::uint64_t u) const {
            return "integer `" + std::to_string(u) + "`";
        }
        std::string operator()(double d) const { return "floating point `" + json_float(d) + "`"; }
        std::string operator()(const std::string& s) const { return "string " + json_string(s); }
        std::string operator()(Object) const { return "map"; }
        std::string operator()(Array) const { return "sequence"; }
    };
    return std::visit(Describe{}, value);
}

Failure invalid_type(const Value& value, std::string_view expected) {
    return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Stores the value in the field's member, or returns the reason and leaves the member as it was.
// The visit picks the overload by the member's type, and the overload then looks at the kind of
// the JSON value. Kinds are not converted into each other, apart from integers into a double: 1 is
// no boolean and "5" is no number.
Status assign(Config& config, const Field& field, const Value& value) {
    struct Assign {
        Config& config;
        const Value& value;

        Status operator()(bool Config::*member) const {
            if (const bool* b = std::get_if<bool>(&value)) {
                config.*member = *b;
                return {};
            }
            return invalid_type(value, "a boolean");
        }
        // Takes integers too, because a number written as 80 and not 80.0 arrives as an integer.
        Status operator()(double Config::*member) const {
            if (const auto* d = std::get_if<double>(&value))
                config.*member = *d;
            else if (const auto* i = std::get_if<std::int64_t>(&value))
                config.*member = static_cast<double>(*i);
            else if (const auto* u = std::get_if<std::uint64_t>(&value))
                config.*member = static_cast<double>(*u);
            else
                return invalid_type(value, "f64");
            return {};
        }
        Status operator()(std::string Config::*member) const {
            if (const auto* s = std::get_if<std::string>(&value)) {
                // A path cannot hold a NUL: the file system would see only the part before it.
                if (s->find('\0') != std::string::npos)
                    return fail(std::string(kNulCharacter));
                config.*member = *s;
                return {};
            }
            return invalid_type(value, "a string");
        }
        // Accepts whole numbers from 0 to 4294967295. Both integer kinds are checked, as a parsed
        // number is signed when negative and unsigned otherwise, while a value built in code may
        // hold a small positive number as signed. A number such as 3.0 is a double and counts as
        // the wrong type.
        Status operator()(std::uint32_t Config::*member) const {
            constexpr auto max = std::numeric_limits<std::uint32_t>::max();
            if (const auto* u = std::get_if<std::uint64_t>(&value)) {
                if (*u > max)
                    return fail("invalid value: " + describe(value) + ", expected u32");
                config.*member = static_cast<std::uint32_t>(*u);
                return {};
            }
            if (const auto* i = std::get_if<std::int64_t>(&value)) {
                if (*i < 0 || static_cast<std::uint64_t>(*i) > max)
                    return fail("invalid value: " + describe(value) + ", expected u32");
                config.*member = static_cast<std::uint32_t>(*i);
                return {};
            }
            return invalid_type(value, "u32");
        }
    };
    return std::visit(Assign{config, value}, field.member);
}

Failure too_many_values(size_t count) {
    return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

constexpr std::string_view kExpectedConfig = "struct Config";
// Containers may nest 128 deep; opening the 129th ends the parse.
constexpr size_t kMaxDepth = 128;

// Reads the file's JSON event by event, so that what a parsed value would hide (a repeated key,
// excessive nesting, the kind of a number) is still seen. Values of unknown keys are skipped.
class FileReader {
  public:
    using json = nlohmann::json;

    // Use this only after a successful parse: when one stops early, it still holds the fields
    // assigned before the error.
    const Config& config() const { return config_; }
    const std::string& error() const { return error_; }

    // From here to parse_error are the callbacks that sax_parse requires. A callback that returns
    // false ends the parse, and sax_parse then returns false as well.
    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) {
        return scalar(static_cast<std::int64_t>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return scalar(static_cast<std::uint64_t>(value));
    }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(value); }
    bool string(std::string& value) {
        if (value.find('\0') != std::string::npos)
            return stop(std::string(kNulCharacter));
        return scalar(value);
    }
    // JSON text has no binary values, but the parser's interface asks for this callback.
    bool binary(json::binary_t&) { return stop("unexpected binary value"); }

    bool start_object(std::size_t) { return open(Object{}); }
    bool start_array(std::size_t) { return open(Array{}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (name.find('\0') != std::string::npos)
            return stop(std::string(kNulCharacter));
        // Only keys of the outermost object name settings. In {"x":{"paused":1}} the inner paused
        // is part of a skipped value.
        if (depth_ != 1)
            return true;
        // An unknown key must clear the target, or its value would go to the field named before
        // it.
        target_ = field_index(name);
        if (target_) {
            // Only known keys are tracked, so an unknown key may repeat.
            if (seen_.test(*target_))
                return stop("duplicate field `" + name + "`");
            seen_.set(*target_);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return stop(e.what());
    }

  private:
    // Keeps the first message and returns false, so a callback can return this call directly to
    // end the parse.
    bool stop(std::string message) {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    // The field a value directly inside the top-level container goes to; none for an unknown key.
    Result<std::optional<size_t>> next_target() {
        if (!top_is_array_)
            return target_;
        // Each call uses up one position, so it must be made exactly once for each element of the
        // outermost array. With ten fields, the eleventh element gets index 10 and is refused with
        // a length of 11.
        const size_t index = array_count_++;
        if (index >= fields().size())
            return too_many_values(array_count_);
        return std::optional<size_t>(index);
    }

    // Takes every value that is not a container. At depth 0 the whole document is a lone value
    // such as 5, which is refused; deeper than 1 the value lies inside a container under an
    // unknown key and is skipped.
    bool scalar(const Value& value) {
        if (depth_ == 0)
            return stop(invalid_type(value, kExpectedConfig).message);
        if (depth_ > 1)
            return true;
        auto target = next_target();
        if (!target)
            return stop(target.error());
        if (!*target)
            return true;
        // The first star opens the Result, the second the optional inside it; both were checked
        // above.
        const Status assigned = assign(config_, fields()[**target], value);
        return assigned ? true : stop(assigned.error());
    }

    // Here depth_ still counts only the enclosing containers: 0 for the outermost container
    // itself, 1 for one that stands where a setting's value would.
    bool open(const Value& kind) {
        if (depth_ == 0) {
            top_is_array_ = std::holds_alternative<Array>(kind);
        } else if (depth_ == 1) {
            auto target = next_target();
            if (!target)
                return stop(target.error());
            // Every setting is a single value, so a container is always the wrong type.
            if (*target)
                return stop(invalid_type(kind, "a single value").message);
        }
        if (++depth_ > kMaxDepth)
            return stop("recursion limit exceeded");
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    // Starts with the defaults, which stay for each setting the text does not mention.
    Config config_;
    std::string error_;
    // The number of containers now open, so 1 means directly inside the outermost one.
    size_t depth_ = 0;
    bool top_is_array_ = false;
    size_t array_count_ = 0;
    // The field named by the latest key of the outermost object; the array form counts positions
    // instead.
    std::optional<size_t> target_;
    std::bitset<10> seen_;
};

// Reduces a parsed value to the kinds assign knows. Containers lose their content, which no
// setting could take, and whatever has no case of its own becomes null.
Value value_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::object:
            return Object{};
        case nlohmann::json::value_t::array:
            return Array{};
        default:
            return nullptr;
    }
}

// A type added to Member needs an overload here and in assign, or the visits do not compile.
std::string value_text(const Config& config, const Member& member) {
    struct Text {
        const Config& config;
        std::string operator()(bool Config::*m) const { return config.*m ? "true" : "false"; }
        std::string operator()(double Config::*m) const { return json_float(config.*m); }
        std::string operator()(std::string Config::*m) const { return json_string(config.*m); }
        std::string operator()(std::uint32_t Config::*m) const { return std::to_string(config.*m); }
    };
    return std::visit(Text{config}, member);
}

// Serves the compact and the indented form, so both hold the same keys in the same order. The
// separators make the difference: "paused":false in one, "paused": false in the other.
std::string write_config(const Config& config, std::string_view open, std::string_view between,
                         std::string_view colon, std::string_view close) {
    std::string out(open);
    for (size_t i = 0; i < fields().size(); ++i) {
        if (i > 0)
            out += between;
        out += json_string(fields()[i].key);
        out += colon;
        out += value_text(config, fields()[i].member);
    }
    out += close;
    return out;
}

// ---- saving the file ----------------------------------------------------------------------------

// A new file beside the settings file that takes its place in one rename. Until then it is
// removed again when this goes, so a failed save leaves nothing behind.
class SettingsDraft {
  public:
    // Creates the draft new: whatever already sits at a name is never opened, so neither a pipe
    // nor a link there can hold the program up or lead the write elsewhere. It takes the
    // permission bits of the settings file it replaces, so that saving never makes the settings
    // more readable than the user left them; a first save makes a new file's.
    static Result<SettingsDraft> create(const std::filesystem::path& settings) {
        // lstat looks at a link itself, so a symbolic link at the settings path does not count as
        // a file being replaced and lends no permission bits. The later rename puts the new file
        // in the link's place.
        struct stat previous {};
        const bool replaces =
            ::lstat(settings.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            auto path = settings;
            // For settings.json and process 4242 the first name is settings.json.4242-1.new. It
            // lies in the same directory because a rename cannot cross file systems.
            path += "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".new";
            // A draft that replaces a file starts as 0600, so others cannot open it before its
            // final bits are set below; a first save asks for 0666, which the umask narrows.
            FileDescriptor file(::open(path.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       replaces ? 0600 : 0666));
            // Only a name already in use is worth another attempt; any other error would most
            // likely meet the next name too.
            if (file.get() < 0 && errno == EEXIST)
                continue;
            if (file.get() < 0)
                return fail(os_error_text(errno));
            // From here the draft owns the new file, so a failure below removes it through the
            // destructor.
            SettingsDraft draft(std::move(path), std::move(file));
            // fchmod is not narrowed by the umask, so the old bits carry over exactly; the mask
            // leaves out set-user-ID, set-group-ID and sticky.
            if (replaces && ::fchmod(draft.file_.get(), previous.st_mode & 0777) != 0)
                return fail(os_error_text(errno));
            return draft;
        }
        return fail(os_error_text(EEXIST));
    }
    // Passes on the duty to remove the file. The source is marked as placed, or its destructor
    // would unlink the draft while the new owner still needs it.
    SettingsDraft(SettingsDraft&& other) noexcept
        : path_(std::move(other.path_)), file_(std::move(other.file_)), placed_(other.placed_) {
        other.placed_ = true;
    }
    SettingsDraft(const SettingsDraft&) = delete;
    SettingsDraft& operator=(const SettingsDraft&) = delete;
    SettingsDraft& operator=(SettingsDraft&&) = delete;
    ~SettingsDraft() {
        if (!placed_)
            ::unlink(path_.c_str());
    }

    // Writes the whole text and waits until it is on the disk, so that the rename never puts an
    // empty or half-written file in the settings' place after a crash.
    Status write(std::string_view text) {
        if (const int error = write_all(file_.get(), text); error != 0)
            return fail(os_error_text(error));
        if (::fsync(file_.get()) != 0)
            return fail(os_error_text(errno));
        // close may report a write error that had not shown before, so its result is checked while
        // the old settings are still in place.
        if (const int closed = file_.close(); closed != 0)
            return fail(os_error_text(closed));
        return {};
    }

    // Call this only after write has succeeded. The rename is atomic: whoever opens the settings
    // path gets the whole old file or the whole new one. If it fails, placed_ stays false and the
    // destructor removes the draft.
    Status replace(const std::filesystem::path& settings) {
        if (::rename(path_.c_str(), settings.c_str()) != 0)
            return fail(os_error_text(errno));
        placed_ = true;
        return {};
    }

  private:
    static constexpr int kAttempts = 100;

    SettingsDraft(std::filesystem::path path, FileDescriptor file)
        : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    FileDescriptor file_;
    // True once there is nothing left for the destructor to remove, after the rename or after a
    // move to another draft.
    bool placed_ = false;
};

// Replaces the settings file's content with `text` in one step: a crash part way leaves the old
// settings or the new, never a torn file.
Status replace_settings_file(const std::filesystem::path& path, std::string_view text) {
    const auto failed = [&](const std::string& cause) {
        return fail("Could not save the settings to " + path_to_text(path) + ": " + cause);
    };
    auto draft = SettingsDraft::create(path);
    if (!draft)
        return failed(draft.error());
    if (const auto written = draft->write(text); !written)
        return failed(written.error());
    if (const auto replaced = draft->replace(path); !replaced)
        return failed(replaced.error());
    return {};
}

}  // namespace

Result<Config> config_from_reader(std::string_view text) {
    // The parser would skip a byte-order mark; the file must not have one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("expected value at line 1 column 1");
    if (!is_valid_utf8(text))
        return fail("stream did not contain valid UTF-8");
    // The parser takes a NUL byte for the end of the input and would ignore what follows it.
    if (text.find('\0') != std::string_view::npos)
        return fail(std::string(kNulCharacter));
    FileReader reader;
    // The reader's message says what was wrong; the general text is for a parse that failed
    // without leaving one.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader))
        return fail(reader.error().empty() ? std::string("invalid JSON") : reader.error());
    return reader.config();
}

Result<Config> load_config_file(const std::filesystem::path& path) {
    auto file = open_source_file(path);
    if (!file)
        return file.failure();
    // One byte more than allowed tells a file that is too large from one that is just at the
    // limit; a file that grows meanwhile is cut there too.
    std::string text(kMaxConfigFileSize + 1, '\0');
    const auto got = read_leading_bytes(file->get(), text.data(), text.size());
    if (!got)
        return fail(os_error_text(errno));
    if (*got > kMaxConfigFileSize)
        return fail("the settings file is larger than 1 MiB");
    // Cuts off the unused zero bytes, which config_from_reader would otherwise refuse as NUL
    // characters.
    text.resize(*got);
    return config_from_reader(text);
}

// Applies the same type checks as the file reader and skips unknown keys too, but has no check for
// repeated keys or deep nesting, as it sees only the finished value. The first bad setting fails
// the whole call, so the caller never gets a half-filled Config.
Result<Config> config_from_value(const nlohmann::json& value) {
    Config config;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (const auto index = field_index(key)) {
                const Status assigned = assign(config, fields()[*index], value_of(item));
                if (!assigned)
                    return assigned.failure();
            }
        }
        return config;
    }
    if (value.is_array()) {
        // The length is checked first because the loop uses i as an index into the table. A
        // shorter array is fine: three elements set the first three fields and the rest keep their
        // defaults.
        if (value.size() > fields().size())
            return too_many_values(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            const Status assigned = assign(config, fields()[i], value_of(value[i]));
            if (!assigned)
                return assigned.failure();
        }
        return config;
    }
    return invalid_type(value_of(value), kExpectedConfig);
}

std::string config_to_json(const Config& config) {
    return write_config(config, "{", ",", ":", "}");
}

std::string config_to_pretty_json(const Config& config) {
    return write_config(config, "{\n  ", ",\n  ", ": ", "\n}");
}

// A failed save does not reach the caller: the settings stay in force in memory and the reason
// goes to stderr.
void save_config(const AppCore& core) {
    // A failure to create the directory needs no report of its own, as creating the draft in it
    // then fails and gives the cause.
    std::error_code ignored;
    if (core.config_path.has_parent_path())
        std::filesystem::create_directories(core.config_path.parent_path(), ignored);
    if (const auto saved =
            replace_settings_file(core.config_path, config_to_pretty_json(core.config));
        !saved)
        std::fprintf(stderr, "%s\n", saved.error().c_str());
}

}  // namespace orbel
