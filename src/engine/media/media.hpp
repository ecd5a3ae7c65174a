#pragma once
// Audio and video work through the FFmpeg executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct TrimRange {
    double start = 0;
    double end = 0;
};

std::vector<std::string> make_ffmpeg_base_args();
void push_metadata_args(std::vector<std::string>& args, bool preserve);
// Runs the FFmpeg that was found with `args`. `input`, when given, is an open source that FFmpeg
// inherits and reads by name (the builders of the operations below name it).
Status run_ffmpeg(const std::vector<std::string>& args, std::optional<int> input = std::nullopt);
Status convert_media(const std::filesystem::path& input, const std::filesystem::path& output,
                     double quality, bool preserve);
Status run_media_tool(const std::filesystem::path& input, const std::filesystem::path& output,
                      std::string_view operation, const std::optional<TrimRange>& trim,
                      std::optional<double> speed, bool preserve);
Result<std::vector<std::filesystem::path>> capture_video_snapshots(
    const std::filesystem::path& input, const std::vector<double>& times,
    const std::filesystem::path& folder);

// The pure parts of the operations above: number wording and the complete argument lists.

// The shortest decimal that reads back as the same value, never with an exponent: 0, 10, 1.5.
std::string shortest_decimal(double value);
// Fails for a target extension FFmpeg is not asked to write.
Result<std::vector<std::string>> media_conversion_args(const std::filesystem::path& input,
                                                       const std::filesystem::path& output,
                                                       double quality, bool preserve);
std::vector<std::string> media_tool_args(const std::filesystem::path& input,
                                         const std::filesystem::path& output,
                                         std::string_view operation,
                                         const std::optional<TrimRange>& trim,
                                         std::optional<double> speed, bool preserve);
std::vector<std::string> snapshot_args(const std::filesystem::path& input, double time,
                                       const std::filesystem::path& output);
// The name tag of a snapshot taken at `time` seconds: "-10s", "-1.5s".
std::string snapshot_tag(double time);

}  // namespace orbel
