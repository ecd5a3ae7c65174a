// Placeholders until the output names, image engine, dispatch and tool runner land; removed then.
#include "engine/convert.hpp"
#include "engine/tools.hpp"

namespace orbel {

ItemResult convert_files(const std::vector<std::filesystem::path>&, const FileFormat&,
                         const ConvertOptions&) {
    return item_result_failed_str("Conversions are not available yet.");
}
Result<std::string> read_source_text(const std::filesystem::path&, std::string_view) {
    return fail("Conversions are not available yet.");
}
ItemResult run_tool(std::string_view, const std::vector<std::filesystem::path>&,
                    const ConvertOptions&, const std::vector<std::string>&) {
    return item_result_failed_str("Tools are not available yet.");
}

}  // namespace orbel
