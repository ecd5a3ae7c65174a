#pragma once
// The folders of a PATH value that a program may be looked up in. Only absolute folders count: an
// empty entry, "." or any other relative folder lies below whatever folder the program happens to
// be working in, and a file placed there must never be run.

#include <filesystem>
#include <string_view>
#include <vector>

namespace orbel {

// The absolute folders of a PATH value, in order; relative and empty entries are left out.
std::vector<std::filesystem::path> absolute_path_folders(std::string_view path_value);

}  // namespace orbel
