#pragma once
// Which tools the program offers for a selection, and the values a tool asks for first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/items.hpp"

namespace orbel {

struct PromptSpec {
    std::string title;
    std::string message;
    std::vector<std::string> labels;
    std::vector<std::string> defaults;

    bool operator==(const PromptSpec&) const = default;
};

OrderedJson to_json(const PromptSpec& prompt);

bool is_static_image(const std::filesystem::path& path);
std::vector<WheelItem> list_tools(const std::vector<std::filesystem::path>& paths);
std::optional<PromptSpec> tool_prompt(std::string_view tool_id);

}  // namespace orbel
