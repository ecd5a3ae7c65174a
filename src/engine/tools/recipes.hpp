/*
 * Gives all recipes one signature, so that run_tool can hold them in a single table of function
 * pointers. A recipe reads its input from a ToolRun and reports success and failure alike as an
 * ItemResult. A new tool needs a declaration here and an entry in that table.
 */
#pragma once
// The recipes of the tools, one function per tool id; run_tool dispatches to them.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/item_result.hpp"

namespace orbel {

// Borrows everything: the references point at run_tool's arguments and hold only for the duration
// of the call.
struct ToolRun {
    const std::vector<std::filesystem::path>& files;
    const ConvertOptions& options;
    // Read by position and possibly shorter than a tool expects, so check the size before
    // indexing.
    const std::vector<std::string>& values;
};

// Image tools.
ItemResult compress_image_tool(const ToolRun& run);
ItemResult strip_metadata_tool(const ToolRun& run);
ItemResult crop_image_tool(const ToolRun& run);
ItemResult resize_tool(const ToolRun& run);
ItemResult rotate_tool(const ToolRun& run);
ItemResult collage_tool(const ToolRun& run);

// PDF tools.
ItemResult images_pdf_tool(const ToolRun& run);
ItemResult merge_pdf_tool(const ToolRun& run);
ItemResult split_pdf_tool(const ToolRun& run);
ItemResult pdf_text_tool(const ToolRun& run);
ItemResult organize_pdf_tool(const ToolRun& run);

// Media tools and Details.
ItemResult snapshots_tool(const ToolRun& run);
ItemResult trim_media_tool(const ToolRun& run);
ItemResult mute_video_tool(const ToolRun& run);
ItemResult video_speed_tool(const ToolRun& run);
ItemResult extract_audio_tool(const ToolRun& run);
ItemResult compress_media_tool(const ToolRun& run);
ItemResult audio_channels_tool(const ToolRun& run);
ItemResult normalize_audio_tool(const ToolRun& run);
ItemResult metadata_tool(const ToolRun& run);

// Recognition tools.
ItemResult ocr_tool(const ToolRun& run);
ItemResult read_qr_tool(const ToolRun& run);

}  // namespace orbel
