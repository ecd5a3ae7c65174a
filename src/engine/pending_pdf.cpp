// Placeholders until the PDF engine lands; removed then.
#include "engine/pdf_build.hpp"
#include "engine/pdf_pages.hpp"
#include "engine/pdf_read.hpp"

#include "engine/tool_recipes.hpp"

namespace orbel {

// This and pdf_to_text have the same signatures as the functions in pdf_read.cpp. A program can
// hold one definition of each, so the two files cannot be linked together.
Result<size_t> pdf_page_count(const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}
Result<std::string> pdf_to_text(const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}
// The sink is not called, so a caller sees no page before the failure.
Status render_pdf_pages(const std::filesystem::path&, uint32_t, const PageSink&) {
    return fail("PDF support is not available yet.");
}
Status images_to_pdf(const std::vector<std::filesystem::path>&, const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}
// The same holds for this, split_pdf and organize_pdf against pdf_pages.cpp.
Status merge_pdfs(const std::vector<std::filesystem::path>&, const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}
Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path&,
                                                     const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}
Status organize_pdf(const std::filesystem::path&, const std::vector<uint32_t>&, int32_t,
                    const std::filesystem::path&) {
    return fail("PDF support is not available yet.");
}

// The tool stubs fail on their own without calling the functions above, so they keep reporting
// missing PDF support until they are replaced as well.
ItemResult images_pdf_tool(const ToolRun&) {
    return item_result_failed_str("PDF support is not available yet.");
}
ItemResult merge_pdf_tool(const ToolRun&) {
    return item_result_failed_str("PDF support is not available yet.");
}
ItemResult split_pdf_tool(const ToolRun&) {
    return item_result_failed_str("PDF support is not available yet.");
}
ItemResult pdf_text_tool(const ToolRun&) {
    return item_result_failed_str("PDF support is not available yet.");
}
ItemResult organize_pdf_tool(const ToolRun&) {
    return item_result_failed_str("PDF support is not available yet.");
}

}  // namespace orbel
