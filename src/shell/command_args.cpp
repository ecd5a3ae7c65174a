/*
 * Reads a command's arguments by key and gives either a C++ value or a rejection text. string(),
 * strings(), index() and integer() pass a lambda to read(), which finds the key through value()
 * and wraps the lambda's reason in rejection(); paths() builds on strings(). Kinds are not
 * converted into each other, so the text "5" is refused where a number is wanted.
 */
#include "shell/command_args.hpp"

#include <limits>

namespace orbel::shell {

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        // Numbers show their value because a range rejection needs it, as in "found the number
        // -1".
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "the number " + value.dump();
        default:
            return "an unsupported value";
    }
}

CommandArgs::CommandArgs(std::string_view command, const nlohmann::json& args)
    : command_(command), args_(args) {}

// Reasons are written as the rest of the sentence, without a full stop: "id" and "is missing" for
// command "run" give: Command run: argument "id" is missing.
std::string CommandArgs::rejection(std::string_view key, std::string_view reason) const {
    return "Command " + command_ + ": argument \"" + std::string(key) + "\" " +
           std::string(reason) + ".";
}

Result<const nlohmann::json*> CommandArgs::value(std::string_view key) const {
    // When the arguments are not an object, every key is reported as missing. A key holding null
    // does count as found. The returned pointer refers into the caller's JSON.
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end())
            return &*it;
    }
    return fail(rejection(key, "is missing"));
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    return read<std::string>(key, [](const nlohmann::json& v) -> Result<std::string> {
        if (!v.is_string())
            return fail("must be a string, found " + describe_json(v));
        return v.get<std::string>();
    });
}

Result<std::vector<std::string>> CommandArgs::strings(std::string_view key) const {
    using Strings = std::vector<std::string>;
    return read<Strings>(key, [](const nlohmann::json& v) -> Result<Strings> {
        if (!v.is_array())
            return fail("must be an array of strings, found " + describe_json(v));
        Strings out;
        out.reserve(v.size());
        // The first wrong element ends the reading, and positions count from 0: ["a", 3] reports
        // the number 3 at position 1.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string())
                return fail("must be an array of strings, found " + describe_json(v[i]) +
                            " at position " + std::to_string(i));
            out.push_back(v[i].get<std::string>());
        }
        return out;
    });
}

Result<std::vector<std::filesystem::path>> CommandArgs::paths(std::string_view key) const {
    // The failure is passed on as it stands, since it already names the command and the key.
    auto texts = strings(key);
    if (!texts)
        return texts.failure();
    std::vector<std::filesystem::path> out;
    out.reserve(texts->size());
    for (auto& text : *texts)
        out.emplace_back(std::move(text));
    return out;
}

Result<std::uint64_t> CommandArgs::index(std::string_view key) const {
    return read<std::uint64_t>(key, [](const nlohmann::json& v) -> Result<std::uint64_t> {
        // The JSON parser stores whole numbers from 0 up as unsigned; a signed value that is not
        // negative can come from JSON built in code. 3.0 is a float and is refused.
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(v.get<std::int64_t>());
        return fail("must be a whole number from 0 up, found " + describe_json(v));
    });
}

Result<std::int64_t> CommandArgs::integer(std::string_view key) const {
    return read<std::int64_t>(key, [](const nlohmann::json& v) -> Result<std::int64_t> {
        constexpr auto largest =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= largest)
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        // is_number_integer() is true for unsigned values too. Without the second test,
        // 9223372036854775808, one above the limit, would get past the check above and be
        // converted here to a negative number.
        if (v.is_number_integer() && !v.is_number_unsigned())
            return v.get<std::int64_t>();
        return fail("must be a whole number in the signed 64-bit range, found " + describe_json(v));
    });
}

}  // namespace orbel::shell
