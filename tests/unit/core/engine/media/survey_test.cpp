// The survey of a media source: FFmpeg's packet listing read as it streams, and the verdicts on it.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/source_survey.hpp"

namespace orbel {
namespace {

// Header lines give a property, a stream index and a value; packet lines open with their stream's
// index. The packets interleave as 0, 1, 0, so counting has to go by that column, and the last one
// carries an additional field that must not stop it from being counted.
constexpr std::string_view kListing =
    "#software: Lavf59.27.100\n"
    "#tb 0: 1/100\n#media_type 0: video\n#codec_id 0: gif\n#dimensions 0: 5000x5000\n"
    "#tb 1: 1/1\n#media_type 1: audio\n#codec_id 1: flac\n#sample_rate 1: 44100\n"
    "0,          0,          0,       10,       42, 0xe33007fa\n"
    "1,          0,          0,      192,       13, 0x1e5e042b\n"
    "0,         10,         10,       10,       23, 0x1d0301a0, F=0x0\n";

TEST(SourceSurvey, ReadsTheListingInWhateverPiecesItComes) {
    SurveyListing listing;
    // One byte per call splits every line. Each view points at a loop variable that is gone by the
    // next call, so the listing has to keep the characters themselves.
    for (const char byte : kListing)
        listing.add(std::string_view(&byte, 1));
    const auto& streams = listing.streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams.at(0).video);
    EXPECT_EQ(streams.at(0).width, 5000u);
    EXPECT_EQ(streams.at(0).height, 5000u);
    EXPECT_EQ(streams.at(0).packets, 2u);
    EXPECT_TRUE(streams.at(1).audio);
    EXPECT_EQ(streams.at(1).sample_rate, 44100u);
    EXPECT_EQ(streams.at(1).packets, 1u);
    EXPECT_EQ(largest_frame_pixels(streams), 25'000'000u);
}

TEST(SourceSurvey, VerdictsNameTheFileAndTheReason) {
    const auto video = [](uint64_t side, uint64_t frames) {
        return std::map<int, SurveyedStream>{{0, {true, false, side, side, 0, frames}}};
    };
    const auto audio = [](uint64_t rate) {
        return std::map<int, SurveyedStream>{{0, {false, true, 0, 0, rate, 1000}}};
    };
    struct Row {
        std::map<int, SurveyedStream> streams;
        uint64_t bytes;
        std::string sentence;  // empty: accepted
    };
    // Rows sit on both sides of the limits. 500 frames of 5000 × 5000 are 12.5 billion pixels:
    // refused at about 1.09 million pixels per byte, accepted at about 208,000. One frame of 9000
    // × 9000 is 81 million pixels, over the 50 million passed below, while 25 million fits.
    const Row rows[] = {
        {video(5000, 500), 11520,
         "Could not read a.mp4: its 500 frames of 5000 × 5000 pixels are far more than its 11520 "
         "bytes can hold."},
        {video(5000, 500), 60000, ""},
        {video(640, 100), 1000, ""},  // up to 256 MiB decoded, any size will do
        {video(9000, 1), 1 << 20,
         "Could not read a.mp4: its frames are 9000 × 9000 pixels, more than Orbel can hold in "
         "memory."},
        {audio(1), 8500,
         "Could not read a.mp4: its sound claims a sample rate of 1 Hz, lower than any recording "
         "has."},
        {audio(8000), 8500, ""},
    };
    for (const auto& row : rows) {
        const auto judged = judge_survey("a.mp4", row.streams, row.bytes, 50'000'000);
        EXPECT_EQ(judged.ok() ? "" : judged.error(), row.sentence);
    }
}

}  // namespace
}  // namespace orbel
