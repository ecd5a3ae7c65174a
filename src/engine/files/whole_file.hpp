#pragma once
// Whole-file reads and writes whose failures carry the system's text ("... (os error 2)").

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace orbel {

// The bytes of a regular file, or the system's error text alone.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or truncates it, then writes every byte; the system's error text alone on
// failure.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orbel
