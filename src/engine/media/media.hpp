#pragma once
// Audio and video work through the FFmpeg executable: conversions, the media tools and snapshots.
// FFmpeg reads the source through the descriptor opened and checked here, and writes through the
// descriptor that reserved the output.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"
#include "engine/media/ffmpeg_process.hpp"
#include "engine/media/media_args.hpp"

namespace orbel {

Status convert_media(const std::filesystem::path& input, const ReservedOutput& output,
                     double quality, bool preserve);
Status run_media_tool(const std::filesystem::path& input, const ReservedOutput& output,
                      std::string_view operation, const std::optional<TrimRange>& trim,
                      std::optional<double> speed, bool preserve);
// The PNG files written, in the order of the times. A failure takes back the snapshots already
// taken: either all of them are made, or none.
Result<std::vector<std::filesystem::path>> capture_video_snapshots(
    const std::filesystem::path& input, const std::vector<double>& times,
    const std::filesystem::path& folder);

}  // namespace orbel
