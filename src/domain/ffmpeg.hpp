#pragma once
// Finding the FFmpeg executable once per process and learning its encoders.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orbel {

struct FfmpegInfo {
    std::string path;
    std::set<std::string> encoders;
};

// A copy of the cached answer; the first call probes the candidates.
std::optional<FfmpegInfo> locate_ffmpeg();

// Takes the answer of a probe made elsewhere (the program's, handed to its worker) instead of
// probing again; an answer already known stays.
void remember_ffmpeg(FfmpegInfo info);

// Whether FFmpeg can produce the target id (every encoder it needs is present).
bool encoder_available(std::string_view target_id);

// The programs tried in order: /usr/local/bin/ffmpeg, then "ffmpeg" in each absolute folder of the
// PATH value (none when PATH is unset). A folder whose name is not valid text is skipped.
std::vector<std::string> ffmpeg_candidates(std::optional<std::string_view> path_value);

// The encoder names of FFmpeg's "-encoders" listing.
std::set<std::string> parse_encoder_listing(std::string_view listing);

namespace testing {
// Forgets the cached probe so a test can probe again under another PATH.
void reset_ffmpeg_cache();
}  // namespace testing

}  // namespace orbel
