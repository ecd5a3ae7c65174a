#pragma once
// Reading the values typed into a tool's prompt, and reserving a tool's output file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/item_result.hpp"
#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

// Each reader trims first, then parses the whole text.
std::optional<uint32_t> parse_u32_value(std::string_view text);
std::optional<int64_t> parse_i64_value(std::string_view text);
std::optional<double> parse_f64_value(std::string_view text);

// Reserves an output for `source` in its output folder, named from its stem, with the
// permission bits `mode` (output_mode of the sources it is made from).
Result<ReservedOutput> reserve_tool_output(const std::filesystem::path& source,
                                           const ConvertOptions& options, std::string_view tag,
                                           std::string_view extension, mode_t mode);

}  // namespace orbel
