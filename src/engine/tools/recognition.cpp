// The text recognition and QR reading tools: every selected image, one text result.
#include <string>
#include <vector>

#include "engine/files/out_of_memory.hpp"
#include "engine/recognition/ocr.hpp"
#include "engine/recognition/qr.hpp"
#include "engine/tools/recipes.hpp"

namespace orbel {

// The first image that fails ends the tool with its error, and text already recognized from
// earlier images is not returned.
ItemResult ocr_tool(const ToolRun& run) {
    std::string joined;
    for (size_t i = 0; i < run.files.size(); ++i) {
        auto text = within_memory(run.files[i], [&] { return recognize_text(run.files[i]); });
        if (!text)
            return item_result_failed_str(text.error());
        // Decided by position, not by content: an image without text still gets its separator, so
        // the parts stay in step with the selection.
        if (i > 0)
            joined += "\n\n---\n\n";
        joined += *text;
    }
    return item_result_text("Recognized Text", std::move(joined));
}

ItemResult read_qr_tool(const ToolRun& run) {
    std::string joined;
    for (const auto& file : run.files) {
        auto texts = within_memory(file, [&] { return read_qr_codes(file); });
        if (!texts)
            return item_result_failed_str(texts.error());
        // Here the separator depends on the text so far, because one file may hold several codes
        // or none. A file without codes adds no blank lines.
        for (const auto& text : *texts) {
            if (!joined.empty())
                joined += "\n\n";
            joined += text;
        }
    }
    return item_result_text("QR Codes", std::move(joined));
}

}  // namespace orbel
