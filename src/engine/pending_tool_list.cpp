// Placeholders until the tool list lands; removed then.
#include "engine/tool_list.hpp"

namespace orbel {

OrderedJson to_json(const PromptSpec&) {
    return OrderedJson::object();
}
bool is_static_image(const std::filesystem::path&) {
    return false;
}
std::vector<WheelItem> list_tools(const std::vector<std::filesystem::path>&) {
    return {};
}
std::optional<PromptSpec> tool_prompt(std::string_view) {
    return std::nullopt;
}

}  // namespace orbel
