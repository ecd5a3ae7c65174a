/*
 * Turns a Sample into its JSON form and back, and supplies the clock value in seconds. Reading
 * goes in two stages: sample_fields finds the eight values in either form and lines them up in one
 * order, then sample_from_json checks each through a small typed reader. Those readers answer with
 * an empty optional on a wrong type, and a Sample is filled only when all eight have succeeded, so
 * no half-read one gets out.
 */
#include "domain/sample.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "domain/path_text.hpp"

namespace orbel {

namespace {

// The position of a key here is also its position in the array form and its index in
// sample_from_json, so the three must change together.
constexpr std::array<const char*, 8> sample_keys = {
    "button_down", "modifier_mask", "clipboard_sequence",
    "timestamp",   "escape_down",   "files_available",
    "cursor",      "files"};

std::optional<std::uint64_t> read_unsigned(const OrderedJson& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // Parsed non-negative numbers are already unsigned, but a value built in code from a signed
    // integer is not; it is accepted when it is not negative. A floating point 3.0 is refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Integers pass as well, so a timestamp or coordinate without a fraction is accepted.
std::optional<double> read_number(const OrderedJson& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<bool> read_bool(const OrderedJson& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<std::pair<double, double>> read_cursor(const OrderedJson& value) {
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    auto x = read_number(value[0]);
    auto y = read_number(value[1]);
    if (!x || !y)
        return std::nullopt;
    return std::pair{*x, *y};
}

std::optional<std::vector<std::filesystem::path>> read_files(const OrderedJson& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : value) {
        // One entry that is not a string rejects the whole list instead of being skipped.
        if (!entry.is_string())
            return std::nullopt;
        files.emplace_back(entry.get<std::string>());
    }
    return files;
}

// The eight values in declared order, from either form.
std::optional<std::array<const OrderedJson*, 8>> sample_fields(const OrderedJson& value) {
    // The pointers refer into the caller's value, which must outlive them.
    std::array<const OrderedJson*, 8> fields{};
    if (value.is_array()) {
        if (value.size() != fields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = &value[i];
        return fields;
    }
    if (!value.is_object())
        return std::nullopt;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto found = value.find(sample_keys[i]);
        if (found == value.end())
            return std::nullopt;
        fields[i] = &*found;
    }
    return fields;
}

}  // namespace

double seconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0)
        return 0;
    // Whole seconds and the rest are converted separately, because today's nanosecond count since
    // 1970 is larger than a double can hold exactly. 1.5 seconds becomes 1 plus 500000000 / 1e9.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

Result<OrderedJson> sample_to_json(const Sample& sample) {
    OrderedJson files = OrderedJson::array();
    for (const auto& path : sample.files) {
        // The message shows the path through path_to_text, since its raw bytes would make the
        // error text invalid as well.
        if (!is_valid_utf8(path.native()))
            return fail("A path of the sample is not valid text: " + path_to_text(path));
        files.push_back(path.native());
    }
    OrderedJson object = OrderedJson::object();
    object["button_down"] = sample.button_down;
    object["modifier_mask"] = sample.modifier_mask;
    object["clipboard_sequence"] = sample.clipboard_sequence;
    object["timestamp"] = sample.timestamp;
    object["escape_down"] = sample.escape_down;
    object["files_available"] = sample.files_available;
    object["cursor"] = OrderedJson::array({sample.cursor.first, sample.cursor.second});
    object["files"] = std::move(files);
    return object;
}

Result<Sample> sample_from_json(const OrderedJson& value) {
    const auto fields = sample_fields(value);
    if (!fields)
        return fail("A sample needs its eight values.");
    const auto& f = *fields;
    const auto button_down = read_bool(*f[0]);
    const auto mask = read_unsigned(*f[1]);
    const auto sequence = read_unsigned(*f[2]);
    const auto timestamp = read_number(*f[3]);
    const auto escape_down = read_bool(*f[4]);
    const auto files_available = read_bool(*f[5]);
    const auto cursor = read_cursor(*f[6]);
    auto files = read_files(*f[7]);
    // The mask is read as 64 bits, so its range has to be tested before the cast below: 4294967296
    // would otherwise turn silently into 0.
    if (!button_down || !mask || *mask > std::numeric_limits<std::uint32_t>::max() || !sequence ||
        !timestamp || !escape_down || !files_available || !cursor || !files)
        return fail("A sample value has the wrong type.");
    Sample sample;
    sample.button_down = *button_down;
    sample.modifier_mask = static_cast<std::uint32_t>(*mask);
    sample.clipboard_sequence = *sequence;
    sample.timestamp = *timestamp;
    sample.escape_down = *escape_down;
    // Taken as sent; it is not compared with whether the list of files is empty.
    sample.files_available = *files_available;
    sample.cursor = *cursor;
    sample.files = std::move(*files);
    return sample;
}

}  // namespace orbel
