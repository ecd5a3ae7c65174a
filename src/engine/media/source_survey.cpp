/*
 * Builds the FFmpeg run that lists a source's packets, gathers that listing into figures for each
 * stream, and judges from them whether the source may be decoded. Text goes through
 * SurveyListing::add, which joins pieces into lines, and read_line, which files each line under
 * its stream number. Both largest_frame_pixels and judge_survey work on that map alone, so they
 * need the finished listing: before its end, packet counts are too low. Products and sums of
 * claimed sizes stop at UINT64_MAX, since a wrapped one could look small enough to pass.
 */
#include "engine/media/source_survey.hpp"

#include <charconv>

#include "domain/path_text.hpp"
#include "engine/image/budget.hpp"
#include "engine/media/media_args.hpp"
#include "engine/media/source_guard.hpp"

namespace orbel {
namespace {

// Telephone speech, the lowest rate in use, takes 8000 samples a second; the oldest formats
// still played go down to about 5000.
constexpr uint64_t kLowestSampleRate = 4000;

// Listing lines are short: a longer one is nothing FFmpeg wrote, and is not kept whole.
constexpr size_t kLongestLine = 1024;

// Takes the number off the front of `text`, so that "5000x5000" leaves "x5000". With no digits
// there, or a value too large for Number, it returns false and leaves both arguments as they were.
template <class Number>
bool read_number(std::string_view& text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc())
        return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

uint64_t saturating_product(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

std::string frame_size_text(const SurveyedStream& stream) {
    return std::to_string(stream.width) + " \u00D7 " + std::to_string(stream.height) + " pixels";
}

}  // namespace

void SurveyListing::add(std::string_view piece) {
    while (!piece.empty()) {
        const size_t end = piece.find('\n');
        const std::string_view part = piece.substr(0, end);
        if (partial_.size() + part.size() <= kLongestLine)
            partial_.append(part);
        // The unfinished line waits in partial_ for the next piece: "#dimensions 0: 50" and then
        // "00x5000\n" are read as one line.
        if (end == std::string_view::npos)
            return;
        read_line(partial_);
        partial_.clear();
        piece.remove_prefix(end + 1);
    }
}

// "#media_type 0: video", "#dimensions 0: 5000x5000", "#sample_rate 0: 44100", and a line per
// packet: "0,  0,  0,  10,  42, 0xe33007fa".
void SurveyListing::read_line(std::string_view line) {
    int number = 0;
    if (!line.starts_with('#')) {
        if (read_number(line, number) && line.starts_with(','))
            ++streams_[number].packets;
        return;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return;
    const std::string_view key = line.substr(1, space - 1);
    std::string_view rest = line.substr(space + 1);
    // Header lines that name no stream, such as a software version, end here.
    if (!read_number(rest, number) || !rest.starts_with(": "))
        return;
    rest.remove_prefix(2);
    SurveyedStream& stream = streams_[number];
    if (key == "media_type") {
        stream.video = rest == "video";
        stream.audio = rest == "audio";
    } else if (key == "dimensions") {
        // A size that cannot be read stays 0, which makes the stream's frame 0 pixels.
        if (read_number(rest, stream.width) && rest.starts_with('x')) {
            rest.remove_prefix(1);
            read_number(rest, stream.height);
        }
    } else if (key == "sample_rate") {
        read_number(rest, stream.sample_rate);
    }
}

std::vector<std::string> survey_run(int64_t max_frame_pixels) {
    FfmpegArgs args = make_ffmpeg_base_args();
    push_source_input(args, max_frame_pixels);
    // The question marks make each kind of stream optional; without them FFmpeg would fail on a
    // source that has only sound or only pictures.
    args.insert(args.end(),
                {"-map", "0:v?", "-map", "0:a?", "-c", "copy", "-f", "framecrc", "pipe:1"});
    return args;
}

uint64_t largest_frame_pixels(const std::map<int, SurveyedStream>& streams) {
    uint64_t largest = 0;
    for (const auto& [number, stream] : streams) {
        if (stream.video)
            largest = std::max(largest, saturating_product(stream.width, stream.height));
    }
    return largest;
}

Status judge_survey(const std::filesystem::path& input,
                    const std::map<int, SurveyedStream>& streams, uint64_t source_bytes,
                    int64_t max_frame_pixels) {
    const std::string lead = "Could not read " + path_to_text(input) + ": ";
    const SurveyedStream* largest = nullptr;
    uint64_t frames = 0, pixels = 0, video_streams = 0;
    for (const auto& [number, stream] : streams) {
        // A rate of 0 means the listing gave none, and is let through.
        if (stream.audio && stream.sample_rate != 0 && stream.sample_rate < kLowestSampleRate)
            return fail(lead + "its sound claims a sample rate of " +
                        std::to_string(stream.sample_rate) + " Hz, lower than any recording has.");
        if (!stream.video)
            continue;
        const uint64_t frame = saturating_product(stream.width, stream.height);
        // The limit must not be negative: the cast would turn it into a huge one.
        if (frame > static_cast<uint64_t>(max_frame_pixels))
            return fail(lead + "its frames are " + frame_size_text(stream) +
                        ", more than Orbel can hold in memory.");
        // This plain product cannot wrap, because `largest` has already passed the limit above.
        if (largest == nullptr || frame > largest->width * largest->height)
            largest = &stream;
        ++video_streams;
        frames += stream.packets;
        const uint64_t added = saturating_product(frame, stream.packets);
        // Adds without wrapping: `pixels` is first lowered to the room left above `added`. Three
        // hundred packets of 5000 × 5000 add 7,500,000,000.
        pixels = std::min(UINT64_MAX - added, pixels) + added;
    }
    // The frames together are judged as one picture of all their pixels, by the rule pictures
    // follow: past a size, they must come from enough bytes to hold them.
    const ImageSize all_frames{pixels, 1};
    if (largest == nullptr ||
        judge_image_size(all_frames, source_bytes, UINT64_MAX) == SizeVerdict::fits)
        return {};
    const std::string each = video_streams > 1 ? " of up to " : " of ";
    return fail(lead + "its " + std::to_string(frames) + " frames" + each +
                frame_size_text(*largest) + " are far more than its " +
                std::to_string(source_bytes) + " bytes can hold.");
}

}  // namespace orbel
