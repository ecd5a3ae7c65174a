#pragma once
// Finding programs through the PATH variable, in its absolute folders only (domain/path_folders).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orbel {

// Every existing file called `name` in the absolute folders of the PATH variable, in PATH's
// order; none when PATH is unset (no default search list is assumed).
std::vector<std::filesystem::path> find_on_path(std::string_view name);

// The first of those that is an executable regular file.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace orbel
