/*
 * Declares FFmpeg work on plain paths: building arguments, running a finished argument list, and
 * the conversions, tools and snapshots, with failures reported through Status or Result.
 */
#pragma once
// Audio and video work through the FFmpeg executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

// Both are positions in the source, in seconds. media_tool_run turns them into a seek and a
// duration: 2 to 5 becomes -ss 2 and -t 3.
struct TrimRange {
    double start = 0;
    double end = 0;
};

std::vector<std::string> make_ffmpeg_base_args();
void push_metadata_args(std::vector<std::string>& args, bool preserve);
Status run_ffmpeg(const std::vector<std::string>& args);
Status convert_media(const std::filesystem::path& input, const std::filesystem::path& output,
                     double quality, bool preserve);
Status run_media_tool(const std::filesystem::path& input, const std::filesystem::path& output,
                      std::string_view operation, const std::optional<TrimRange>& trim,
                      std::optional<double> speed, bool preserve);
Result<std::vector<std::filesystem::path>> capture_video_snapshots(
    const std::filesystem::path& input, const std::vector<double>& times,
    const std::filesystem::path& folder);

}  // namespace orbel
