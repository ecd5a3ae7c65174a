// Placeholders until the output names, image engine, dispatch and tool runner land; removed then.
#include "engine/convert.hpp"
#include "engine/images.hpp"
#include "engine/tools.hpp"

namespace orbel {

Result<Image> load_image(const std::filesystem::path&) {
    return fail("Images are not supported yet.");
}
Status save_image(const Image&, const std::filesystem::path&, double) {
    return fail("Images are not supported yet.");
}
Image flatten_alpha(const Image& image) {
    return image;
}
Result<Image> combine_images(const std::vector<std::filesystem::path>&) {
    return fail("Images are not supported yet.");
}
std::string describe_image(const std::filesystem::path&) {
    return "";
}
ItemResult resize_images(const std::vector<std::filesystem::path>&, uint32_t,
                         const std::optional<std::filesystem::path>&) {
    return item_result_failed_str("Images are not supported yet.");
}
ItemResult rotate_images(const std::vector<std::filesystem::path>&, int32_t,
                         const std::optional<std::filesystem::path>&) {
    return item_result_failed_str("Images are not supported yet.");
}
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
