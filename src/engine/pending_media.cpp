// Placeholders until the FFmpeg engine, text recognition and QR reading land; removed then.
#include "engine/media.hpp"
#include "engine/ocr.hpp"
#include "engine/qr.hpp"

#include "engine/tool_recipes.hpp"

namespace orbel {

// The return type has no room for an error, so the caller gets an empty list and learns that media
// is missing only from run_ffmpeg.
std::vector<std::string> make_ffmpeg_base_args() {
    return {};
}
// Leaves the caller's list untouched.
void push_metadata_args(std::vector<std::string>&, bool) {}
// Ignores its arguments and starts no process, so nothing is written before the failure is
// returned.
Status run_ffmpeg(const std::vector<std::string>&) {
    return fail("Media is not available yet.");
}
Status convert_media(const std::filesystem::path&, const std::filesystem::path&, double, bool) {
    return fail("Media is not available yet.");
}
Status run_media_tool(const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                      const std::optional<TrimRange>&, std::optional<double>, bool) {
    return fail("Media is not available yet.");
}
// A failure and not an empty list, so callers can tell it from a run that took no snapshots.
Result<std::vector<std::filesystem::path>> capture_video_snapshots(const std::filesystem::path&,
                                                                   const std::vector<double>&,
                                                                   const std::filesystem::path&) {
    return fail("Media is not available yet.");
}
// Takes only the path, which makes it a different overload from the recognize_text with a
// RecognitionTime.
Result<std::string> recognize_text(const std::filesystem::path&) {
    return fail("Text recognition is not available yet.");
}
Result<std::vector<std::string>> read_qr_codes(const std::filesystem::path&) {
    return fail("QR reading is not available yet.");
}

// From here on the stubs answer a ToolRun with an ItemResult, hence the other helper for the
// message. They do not call the functions above, so putting a working run_ffmpeg or convert_media
// in place leaves these results unchanged until the tools are replaced too.
ItemResult snapshots_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult trim_media_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult mute_video_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult video_speed_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult extract_audio_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult compress_media_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult audio_channels_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult normalize_audio_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult metadata_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult ocr_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}
ItemResult read_qr_tool(const ToolRun&) {
    return item_result_failed_str("Media is not available yet.");
}

}  // namespace orbel
