#pragma once
// Finding programs through PATH. Only absolute folders of PATH are searched: an empty entry, "."
// or any other relative folder lies below whatever folder the program happens to be working in,
// and a file placed there must never be run.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orbel {

// The absolute folders of a PATH value, in order; relative and empty entries are left out.
std::vector<std::filesystem::path> absolute_path_folders(std::string_view path_value);

// Every existing file called `name` in the absolute folders of the PATH variable, in PATH's
// order; none when PATH is unset (no default search list is assumed).
std::vector<std::filesystem::path> find_on_path(std::string_view name);

// The first of those that is an executable regular file.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace orbel
