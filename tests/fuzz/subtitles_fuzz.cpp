// SubRip and WebVTT. Bit 0 of the first byte picks the input format, bit 1 the output format; the
// rest is the file. Converted cues survive being read again: the same number of cues with the
// same texts, and once times are rounded to milliseconds by writing, the same file when
// converted a second time.
#include <algorithm>
#include <vector>

#include "engine/text/subtitles.hpp"
#include "fuzz_support.hpp"
#include "reserved_output.hpp"

using namespace orbel;

namespace {

// Beyond this, seconds held as a double no longer keep every millisecond.
constexpr double kExactSeconds = 1e9;

Result<std::vector<SubtitleCue>> cues_of(const std::filesystem::path& file) {
    std::vector<SubtitleCue> cues;
    const auto read =
        read_subtitle_cues(file, [&](const SubtitleCue& cue) { cues.push_back(cue); });
    if (!read)
        return read.failure();
    return cues;
}

bool times_exact(const std::vector<SubtitleCue>& cues) {
    return std::all_of(cues.begin(), cues.end(), [](const SubtitleCue& cue) {
        return cue.start < kExactSeconds && cue.end < kExactSeconds;
    });
}

std::string converted(const std::filesystem::path& source, const std::string& extension) {
    return fuzz::written_output(
        "out", extension,
        [&](const ReservedOutput& output) { return convert_subtitles(source, output); },
        "the cues are converted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string in_name = (data[0] & 1) ? "in.vtt" : "in.srt";
    const std::string extension = (data[0] & 2) ? "vtt" : "srt";
    const auto input = fuzz::scratch().write(in_name, fuzz::as_text(data + 1, size - 1));
    const auto cues = cues_of(input);
    if (!cues)
        return 0;
    const std::string first = converted(input, extension);
    const auto written = fuzz::scratch().write("written." + extension, first);
    const auto again = cues_of(written);
    fuzz::expect(again.ok(), "written cues read back");
    fuzz::expect(again->size() == cues->size(), "written cues keep their number");
    for (size_t i = 0; i < cues->size(); ++i)
        fuzz::expect((*again)[i].text == (*cues)[i].text, "written cues keep their text");
    if (!times_exact(*again))
        return 0;
    fuzz::expect(converted(written, extension) == first, "a second conversion gives the same file");
    return 0;
}
