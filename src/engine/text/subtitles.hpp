#pragma once
// SubRip and WebVTT subtitles.

#include <filesystem>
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

Result<std::vector<SubtitleCue>> parse_subtitle_cues(const std::filesystem::path& path);
std::optional<double> parse_subtitle_time(std::string_view text);
Status write_subtitles(const std::vector<SubtitleCue>& cues, const std::filesystem::path& path);

}  // namespace orbel
