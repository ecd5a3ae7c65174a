#pragma once
// SubRip and WebVTT subtitles.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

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

std::optional<double> parse_subtitle_time(std::string_view text);

// The two uses of a subtitle file, each going through it once, cue by cue, never holding the
// list: writing its cues again, numbered from 1, into `output` (WebVTT when the output's name
// ends in "vtt", SubRip otherwise), and the texts of its cues joined with a blank line.
Status convert_subtitles(const std::filesystem::path& source, const ReservedOutput& output);
Result<std::string> subtitle_text(const std::filesystem::path& path);

}  // namespace orbel
