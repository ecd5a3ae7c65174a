#include "engine/tools/run_tool.hpp"

#include <map>
#include <new>

#include "engine/files/source_file.hpp"
#include "engine/tools/recipes.hpp"

namespace orbel {
namespace {

using Recipe = ItemResult (*)(const ToolRun&);

// Every tool of the catalogue, by its identifier.
const std::map<std::string_view, Recipe>& recipes() {
    static const std::map<std::string_view, Recipe> table = {
        {"compressImage", compress_image_tool},
        {"resize", resize_tool},
        {"rotate", rotate_tool},
        {"stripMetadata", strip_metadata_tool},
        {"ocr", ocr_tool},
        {"cropImage", crop_image_tool},
        {"readQR", read_qr_tool},
        {"collage", collage_tool},
        {"imagesPDF", images_pdf_tool},
        {"mergePDF", merge_pdf_tool},
        {"splitPDF", split_pdf_tool},
        {"pdfText", pdf_text_tool},
        {"organizePDF", organize_pdf_tool},
        {"snapshots", snapshots_tool},
        {"compressMedia", compress_media_tool},
        {"trimMedia", trim_media_tool},
        {"muteVideo", mute_video_tool},
        {"videoSpeed", video_speed_tool},
        {"extractAudio", extract_audio_tool},
        {"normalizeAudio", normalize_audio_tool},
        {"audioChannels", audio_channels_tool},
        {"metadata", metadata_tool},
    };
    return table;
}

}  // namespace

ItemResult run_tool(std::string_view tool_id, const std::vector<std::filesystem::path>& files,
                    const ConvertOptions& options, const std::vector<std::string>& values) {
    if (files.empty())
        return item_result_failed_str("Nothing selected.");
    const auto found = recipes().find(tool_id);
    if (found == recipes().end())
        return item_result_failed("Unknown tool: " + std::string(tool_id));
    // Every file is opened before any output is reserved, and read only through what was opened.
    const HeldSources sources(files);
    try {
        return found->second(ToolRun{files, options, values});
    } catch (const std::bad_alloc&) {
        // Most tools catch this per file and name it; this catches the ones working on the
        // whole selection at once. Reserved outputs have been taken back on the way out.
        return item_result_failed_str("Could not finish the tool: there is not enough memory.");
    }
}

}  // namespace orbel
