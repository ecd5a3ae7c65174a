#pragma once
// Reading the values typed into a tool's prompt, and the wording shared by the tools.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/item_result.hpp"
#include "domain/result.hpp"

namespace orbel {

// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Each reader trims first, then parses the whole text.
std::optional<uint32_t> parse_u32_value(std::string_view text);
std::optional<int64_t> parse_i64_value(std::string_view text);
std::optional<double> parse_f64_value(std::string_view text);

// Fills "{}" with the count and a second "{}" with "s" unless the count is exactly 1.
std::string count_sentence(std::string_view pattern, size_t count);

// Reserves an output for `source` in its output folder, named from its stem.
Result<std::filesystem::path> reserve_tool_output(const std::filesystem::path& source,
                                                  const ConvertOptions& options,
                                                  std::string_view tag,
                                                  std::string_view extension);

}  // namespace orbel
