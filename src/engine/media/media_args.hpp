#pragma once
// The FFmpeg command lines of the media operations, argument by argument. FFmpeg reads and writes
// only files it inherits as descriptors (ffmpeg_process.hpp), named through /proc: the command
// lines hold no path, and FFmpeg never opens a name that someone could have swapped meanwhile.

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

using FfmpegArgs = std::vector<std::string>;

struct TrimRange {
    double start = 0;
    double end = 0;
};

// The numbers under which FFmpeg inherits its files.
inline constexpr int kSourceDescriptor = 3;   // the checked source, read only
inline constexpr int kOutputDescriptor = 4;   // the reserved output
inline constexpr int kPaletteDescriptor = 5;  // a GIF's palette, between its two runs

// "/proc/self/fd/{number}": the inherited file itself, whatever names point to now.
std::string descriptor_name(int number);

// The shortest decimal that reads back as the same value, never with an exponent: 0, 10, 1.5.
std::string shortest_decimal(double value);

std::vector<std::string> make_ffmpeg_base_args();
void push_metadata_args(FfmpegArgs& args, bool preserve);

// The runs of one conversion, in order: one, or two for a GIF, whose palette is made by the first
// run into a scratch file inherited as kPaletteDescriptor.
struct ConversionRuns {
    std::vector<FfmpegArgs> runs;
    bool uses_palette = false;
};

// How many frames the H.264 encoder may hold at once; with no bound, it holds what its defaults
// ask (about a hundred frames on eight cores).
inline constexpr int kEncoderFramesUnbounded = INT_MAX;

// Fails for a target FFmpeg is not asked to write. `max_frame_pixels` caps the frames FFmpeg
// agrees to decode; `encoder_frames` bounds what the H.264 encoder holds.
Result<ConversionRuns> conversion_runs(const std::filesystem::path& input,
                                       const std::filesystem::path& output, double quality,
                                       bool preserve, int64_t max_frame_pixels,
                                       int encoder_frames = kEncoderFramesUnbounded);

FfmpegArgs media_tool_run(const std::filesystem::path& output, std::string_view operation,
                          const std::optional<TrimRange>& trim, std::optional<double> speed,
                          bool preserve, int64_t max_frame_pixels,
                          int encoder_frames = kEncoderFramesUnbounded);

// One PNG of the frame at `time` seconds.
FfmpegArgs snapshot_run(double time, int64_t max_frame_pixels);

// The name tag of a snapshot taken at `time` seconds: "-10s", "-1.5s".
std::string snapshot_tag(double time);

}  // namespace orbel
