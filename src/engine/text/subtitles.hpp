#pragma once
// SubRip and WebVTT subtitles.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct SubtitleCue {
    std::string text;
    double start = 0;
    double end = 0;

    bool operator==(const SubtitleCue&) const = default;
};

// Reads the cues of a subtitle file in file order, handing each to `visit` as it is read (the cue
// is only valid during the call). "No subtitle cues found in this file." when there is none.
using CueVisitor = std::function<void(const SubtitleCue&)>;
Status read_subtitle_cues(const std::filesystem::path& path, const CueVisitor& visit);

Result<std::vector<SubtitleCue>> parse_subtitle_cues(const std::filesystem::path& path);
std::optional<double> parse_subtitle_time(std::string_view text);
Status write_subtitles(const std::vector<SubtitleCue>& cues, const std::filesystem::path& path);

// The two uses of a subtitle file that go through it once, cue by cue, never holding the list:
// writing it again in the output's format (as write_subtitles does), and the texts of its cues
// joined with a blank line.
Status convert_subtitles(const std::filesystem::path& source, const std::filesystem::path& output);
Result<std::string> subtitle_text(const std::filesystem::path& path);

}  // namespace orbel
