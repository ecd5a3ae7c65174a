// Placeholder until the tool runner lands; removed then.
#include "engine/tools.hpp"

namespace orbel {

ItemResult run_tool(std::string_view, const std::vector<std::filesystem::path>&,
                    const ConvertOptions&, const std::vector<std::string>&) {
    return item_result_failed_str("Tools are not available yet.");
}

}  // namespace orbel
