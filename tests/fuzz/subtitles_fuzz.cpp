// SubRip and WebVTT. Bit 0 of the first byte picks the input format, bit 1 the output format; the
// rest is the file. Cues that were read survive being written and read again: the same texts,
// and once times are rounded to milliseconds by writing, the same file on the second write.
// Converting cue by cue writes what writing the whole list does.
#include <algorithm>

#include "engine/text/subtitles.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

namespace {

// Beyond this, seconds held as a double no longer keep every millisecond.
constexpr double kExactSeconds = 1e9;

bool times_exact(const std::vector<SubtitleCue>& cues) {
    return std::all_of(cues.begin(), cues.end(), [](const SubtitleCue& cue) {
        return cue.start < kExactSeconds && cue.end < kExactSeconds;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string in_name = (data[0] & 1) ? "in.vtt" : "in.srt";
    const std::string out_name = (data[0] & 2) ? "out.vtt" : "out.srt";
    const auto input = fuzz::scratch().write(in_name, fuzz::as_text(data + 1, size - 1));
    const auto cues = parse_subtitle_cues(input);
    if (!cues)
        return 0;
    const auto output = fuzz::scratch().file(out_name);
    fuzz::expect(write_subtitles(*cues, output).ok(), "the cues are written");
    const std::string first = fuzz::read_bytes(output);
    const auto streamed = fuzz::scratch().file("streamed-" + out_name);
    fuzz::expect(convert_subtitles(input, streamed).ok(), "the file is converted cue by cue");
    fuzz::expect(fuzz::read_bytes(streamed) == first, "cue by cue writes what the list would");
    const auto again = parse_subtitle_cues(output);
    fuzz::expect(again.ok(), "written cues read back");
    fuzz::expect(again->size() == cues->size(), "written cues keep their number");
    for (size_t i = 0; i < cues->size(); ++i)
        fuzz::expect((*again)[i].text == (*cues)[i].text, "written cues keep their text");
    if (!times_exact(*again))
        return 0;
    fuzz::expect(write_subtitles(*again, output).ok(), "the cues are written again");
    fuzz::expect(fuzz::read_bytes(output) == first, "a second write gives the same file");
    return 0;
}
