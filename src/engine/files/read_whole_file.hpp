#pragma once
// Reading a whole source file, with the system's text as the failure ("... (os error 2)").

#include <filesystem>
#include <string>

#include "domain/result.hpp"

namespace orbel {

// The bytes of a regular file, or the system's error text alone. The buffer is sized once from
// the open file, so a file of n bytes costs n bytes, not the doubling of a growing string.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace orbel
