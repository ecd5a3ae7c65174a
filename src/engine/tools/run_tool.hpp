#pragma once
// The tool runner: one tool on the selected files with the values the user typed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/item_result.hpp"

namespace orbel {

ItemResult run_tool(std::string_view tool_id, const std::vector<std::filesystem::path>& files,
                    const ConvertOptions& options, const std::vector<std::string>& values);

}  // namespace orbel
