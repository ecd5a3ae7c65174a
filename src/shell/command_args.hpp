#pragma once
// Reading a command's arguments. A missing key or a value of the wrong kind gives the rejection
// text that the page's call fails with; it names the command, the key and the reason.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"

namespace orbel::shell {

class CommandArgs {
  public:
    CommandArgs(std::string_view command, const nlohmann::json& args);
    // The arguments are read in place: they must outlive the reader.
    CommandArgs(std::string_view command, nlohmann::json&& args) = delete;

    Result<const nlohmann::json*> value(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    Result<std::vector<std::filesystem::path>> paths(std::string_view key) const;
    // A whole number from 0 up to the largest unsigned 64-bit value.
    Result<std::uint64_t> index(std::string_view key) const;
    // A whole number in the signed 64-bit range.
    Result<std::int64_t> integer(std::string_view key) const;

    // Reads `key` with a reader that gives the value or the reason it was refused.
    template <class T, class Reader>
    Result<T> read(std::string_view key, Reader&& reader) const {
        auto found = value(key);
        if (!found)
            return found.failure();
        Result<T> parsed = reader(**found);
        if (!parsed)
            return fail(rejection(key, parsed.error()));
        return parsed;
    }

    std::string rejection(std::string_view key, std::string_view reason) const;

  private:
    std::string command_;
    const nlohmann::json& args_;
};

// "a string", "an array", "the number 1.5": what a value is, for a rejection's reason.
std::string describe_json(const nlohmann::json& value);

}  // namespace orbel::shell
