#pragma once
// Where outputs go and under which name: a name is reserved by creating the file, never
// overwritten.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace orbel {

std::filesystem::path resolve_output_dir(
    const std::optional<std::filesystem::path>& output_directory,
    const std::filesystem::path& input);
std::string derive_output_stem(const std::filesystem::path& input);
// Creates "{stem}{tag}{ suffix}.{extension}" in `dir` (empty, closed) and returns its path.
Result<std::filesystem::path> create_unique_output(const std::filesystem::path& dir,
                                                   std::string_view stem, std::string_view tag,
                                                   std::string_view extension);

// Takes back a reserved output whose writing failed, so that no empty or cut-off file is left
// looking like a result. A failed removal is ignored.
void remove_reserved_output(const std::filesystem::path& path);

}  // namespace orbel
