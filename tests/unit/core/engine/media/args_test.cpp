// FFmpeg command lines, checked without running FFmpeg: what each operation asks of FFmpeg, and
// the files it may touch.
#include "engine/media/media_args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/media/source_guard.hpp"

namespace orbel {
namespace {

using Args = std::vector<std::string>;
using ::testing::Contains;
using ::testing::Not;

// Kept to one value so that each expected command can spell the limit as "-max_pixels 1000". No
// test here decodes a picture, so the size has no effect beyond that text.
constexpr int64_t kPixels = 1000;
// /proc/self is resolved by the process that opens the path, so these names reach the files only
// if FFmpeg inherits the source as descriptor 3 and the output as descriptor 4. The GIF test adds
// descriptor 5 for the palette.
const std::string kSource = "/proc/self/fd/3";
const std::string kOutput = "/proc/self/fd/4";

// The base arguments, `head`, the guarded source, then `tail`.
Args with_source(std::initializer_list<std::string> head, const Args& tail) {
    // The order carries meaning: FFmpeg applies the options before an "-i" to that input and the
    // ones after it to the output. A "-ss" given in `head` therefore seeks in the source, and
    // would change its meaning if it were appended later.
    Args args = make_ffmpeg_base_args();
    args.insert(args.end(), head);
    push_source_input(args, kPixels);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The argument after the last `option`.
std::optional<std::string> after(const Args& args, std::string_view option) {
    // The search runs backwards, so a repeated option yields its last value. When `found` is
    // rbegin() the option itself is the last argument and has no value, which gives nullopt just
    // as an absent option does.
    const auto found = std::find(args.rbegin(), args.rend(), option);
    if (found == args.rend() || found == args.rbegin())
        return std::nullopt;
    // One step back for a reverse iterator is one step forward in the vector: in {"-f", "mp4",
    // "out"} the search stops at "-f" and this returns "mp4".
    return *std::prev(found);
}

// What FFmpeg reads, in order.
Args inputs(const Args& args) {
    Args read;
    // Comparing i + 1 keeps args[i + 1] in range, and avoids the wrap-around that size() - 1 would
    // have on an empty list. A closing "-i" without a value is not counted.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-i")
            read.push_back(args[i + 1]);
    }
    return read;
}

// Unwraps a plan that must hold one run and no palette. The function returns a value, so it cannot
// use ASSERT; it records a failure and returns an empty list, which then fails the caller's own
// comparison.
Args single_run(const char* input, const char* output, double quality, bool preserve) {
    const auto plan = conversion_runs(input, output, quality, preserve, kPixels);
    EXPECT_TRUE(plan.ok()) << output;
    // The plan is tested again because EXPECT_TRUE lets execution go on. The short circuit keeps a
    // failed plan from being dereferenced.
    if (!plan.ok() || plan->runs.size() != 1 || plan->uses_palette) {
        ADD_FAILURE() << output << " is not converted in one run";
        return {};
    }
    return plan->runs.front();
}

// The text must read back as the same double with the fewest digits: 0.1 stays "0.1", while 0.1 +
// 0.2 is a different double and needs all seventeen. 1e21 and 1e-7 are sizes at which usual
// formatting switches to an exponent, and negative zero loses its sign.
TEST(MediaArgs, ShortestDecimalNeverUsesAnExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {10.0, "10"},
        {1.5, "1.5"},
        {7.5, "7.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-2.25, "-2.25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortest_decimal(c.value), c.text) << c.value;
}

TEST(MediaArgs, BaseAndMetadataArguments) {
    // FFmpeg never waits on the terminal, and writes over the output that was reserved (created
    // empty) for it.
    const Args base = make_ffmpeg_base_args();
    EXPECT_THAT(base, Contains("-nostdin"));
    EXPECT_THAT(base, Contains("-y"));
    // "0" copies the global metadata of the first input, and "-1" tells FFmpeg to copy none.
    for (const auto& [preserve, value] : {std::pair{true, "0"}, std::pair{false, "-1"}}) {
        Args args;
        push_metadata_args(args, preserve);
        EXPECT_EQ(after(args, "-map_metadata"), value) << preserve;
    }
}

TEST(MediaArgs, SourceIsReadThroughItsDescriptorInReadableFormatsOnly) {
    Args args;
    push_source_input(args, 1234);
    // Four options with one value each. The check is fatal because the fixed positions below would
    // otherwise reach past the end of a shorter list.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 2), (Args{"-protocol_whitelist", "file"}));
    EXPECT_EQ(args[2], "-format_whitelist");
    EXPECT_EQ(Args(args.begin() + 4, args.end()),
              (Args{"-max_pixels", "1234", "-i", "/proc/self/fd/3"}));
    std::vector<std::string> formats;
    // Splits the list at its commas. find() gives npos after the last comma, and min() turns that
    // into the end of the text: for "mov,avi" the commas are at 3 and 7, `start` goes 0, 4, 8, and
    // 8 ends the loop. Whole names are compared, so a longer name that merely contains "mp3" does
    // not count.
    for (size_t start = 0; start <= args[3].size();) {
        const size_t comma = std::min(args[3].find(',', start), args[3].size());
        formats.push_back(args[3].substr(start, comma - start));
        start = comma + 1;
    }
    for (const char* readable : {"mov", "matroska", "avi", "asf", "mp3", "wav", "flac", "ogg"})
        EXPECT_THAT(formats, Contains(readable));
    // These formats lead FFmpeg on to other files or addresses named by the input. One of them in
    // the list would let a source pull in more than the descriptor it was given.
    for (const char* referring : {"hls", "dash", "concat", "image2", "sdp", "rtsp", "imf"})
        EXPECT_THAT(formats, Not(Contains(referring)));
}

TEST(MediaArgs, VideoTargetsFollowTheQualityOnlyThroughTheCrf) {
    struct Case {
        double quality;
        const char* crf;
    };
    // 0.25 gives 24.5, which rounds away from zero.
    const Case cases[] = {{0, "28"},    {0.25, "25"}, {0.5, "21"},
                          {0.85, "16"}, {2, "14"},    {-1, "34"}};
    for (const auto& c : cases) {
        EXPECT_EQ(single_run("in.mov", "out.mp4", c.quality, true),
                  with_source({}, {"-c:v", "libx264", "-crf", c.crf, "-pix_fmt", "yuv420p", "-c:a",
                                   "aac", "-b:a", "128k", "-movflags", "+faststart", "-fps_mode",
                                   "vfr", "-f", "mp4", "-map_metadata", "0", kOutput}))
            << c.quality;
    }
}

// The expected rates fit 256 × quality in kbit/s, rounded and held between 48 and 256: 0.85 gives
// 217.6, so 218k, while 0 and -1 both end at 48k and 2 ends at 256k.
TEST(MediaArgs, AudioTargetsFollowTheQualityThroughTheBitrate) {
    struct Case {
        double quality;
        const char* bitrate;
    };
    const Case cases[] = {{0, "48k"},     {0.25, "64k"}, {0.5, "128k"},
                          {0.85, "218k"}, {2, "256k"},   {-1, "48k"}};
    for (const auto& c : cases) {
        EXPECT_EQ(single_run("in.wav", "out.mp3", c.quality, false),
                  with_source({}, {"-c:a", "libmp3lame", "-b:a", c.bitrate, "-f", "mp3",
                                   "-map_metadata", "-1", kOutput}))
            << c.quality;
    }
}

// Each target's muxer and codecs, a video's picture left out of an audio target, and the files
// FFmpeg touches: the inherited source and output alone, the output last.
TEST(MediaArgs, TargetTableRows) {
    struct Case {
        const char* input;
        const char* output;
        const char* muxer;
        const char* audio;
        const char* video;  // none for an audio target
        bool drops_video;
    };
    // The names alone decide the command; no such files exist. Upper-case extensions check that
    // case is ignored, and "-vn" is expected just where a video name goes to an audio target:
    // a.webm to WAV drops the picture, a.mp3 to WAV has none to drop.
    const Case cases[] = {
        {"a.mp4", "b.MP3", "mp3", "libmp3lame", nullptr, true},
        {"a.MKV", "b.m4a", "ipod", "aac", nullptr, true},
        {"a.flac", "b.aac", "adts", "aac", nullptr, false},
        {"a.mp3", "b.ogg", "ogg", "libopus", nullptr, false},
        {"a.mp3", "b.opus", "opus", "libopus", nullptr, false},
        {"a.mp3", "b.wma", "asf", "wmav2", nullptr, false},
        {"a.mp3", "b.wav", "wav", "pcm_s16le", nullptr, false},
        {"a.webm", "b.wav", "wav", "pcm_s16le", nullptr, true},
        {"a.mp3", "b.aif", "aiff", "pcm_s16be", nullptr, false},
        {"a.mp3", "b.aiff", "aiff", "pcm_s16be", nullptr, false},
        {"a.mp3", "b.flac", "flac", "flac", nullptr, false},
        {"a.mp4", "b.mov", "mov", "aac", "libx264", false},
        {"a.mp4", "b.mkv", "matroska", "aac", "libx264", false},
        {"a.mp4", "b.webm", "webm", "libopus", "libvpx-vp9", false},
        {"a.mp4", "b.avi", "avi", "libmp3lame", "mpeg4", false},
        {"a.mp4", "b.wmv", "asf", "wmav2", "wmv2", false},
    };
    for (const auto& c : cases) {
        const Args args = single_run(c.input, c.output, 0.85, true);
        const std::string row = std::string(c.input) + " -> " + c.output;
        // Stops before args.back(), which is undefined on the empty list that single_run returns
        // after a failure.
        ASSERT_FALSE(args.empty()) << row;
        EXPECT_EQ(inputs(args), Args{kSource}) << row;
        EXPECT_EQ(args.back(), kOutput) << row;
        EXPECT_EQ(after(args, "-f"), c.muxer) << row;
        EXPECT_EQ(after(args, "-c:a"), c.audio) << row;
        // A null `video` must become nullopt, meaning that no "-c:v" is present at all; building a
        // string from the null pointer would be undefined.
        EXPECT_EQ(after(args, "-c:v"), c.video ? std::optional<std::string>(c.video) : std::nullopt)
            << row;
        // "-vn" is a flag without a value, so its presence is searched for directly instead of
        // through after().
        EXPECT_EQ(std::find(args.begin(), args.end(), "-vn") != args.end(), c.drops_video) << row;
        EXPECT_EQ(after(args, "-map_metadata"), "0") << row;
    }
}

// The palette goes from the first run to the second through an inherited file, never a name.
TEST(MediaArgs, GifIsMadeInTwoRunsThroughAPalette) {
    const auto plan = conversion_runs("a.mp4", "b.GIF", 0.85, false, kPixels);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->uses_palette);
    // Fatal, since both runs are then taken by index.
    ASSERT_EQ(plan->runs.size(), 2u);
    const Args& palette = plan->runs[0];
    const Args& frames = plan->runs[1];
    const std::string kPalette = "/proc/self/fd/5";

    EXPECT_EQ(inputs(palette), Args{kSource});
    EXPECT_EQ(palette.back(), kPalette);
    // Only the end of the filter is fixed here, so the steps before the palette may change freely.
    // value_or turns a missing option into a failed match.
    EXPECT_THAT(after(palette, "-vf").value_or(""), ::testing::EndsWith(",palettegen"));

    // The order of the inputs is part of the filter's meaning: "[1:v]" names the second input, so
    // the palette has to follow the source.
    EXPECT_EQ(inputs(frames), (Args{kSource, kPalette}));
    EXPECT_EQ(frames.back(), kOutput);
    EXPECT_EQ(after(frames, "-f"), "gif");
    EXPECT_THAT(after(frames, "-lavfi").value_or(""), ::testing::EndsWith("[1:v]paletteuse"));
    EXPECT_EQ(after(frames, "-map_metadata"), "-1");
}

// The extension is lower-cased before it is looked up and reported, so "b.XYZ" is named as .xyz in
// the message.
TEST(MediaArgs, UnknownTargetFails) {
    const auto plan = conversion_runs("a.mp4", "b.XYZ", 0.85, true, kPixels);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "FFmpeg cannot encode .xyz files yet.");
}

// The part of the output options that the video tools share; callers append the sound options, the
// muxer and the output. "0:v:0" takes the first video stream, and the question mark in "0:a?" lets
// a clip without sound pass instead of failing the run.
Args video_tool_tail(const char* crf, const std::string& filter) {
    return {"-map", "0:v:0", "-map",     "0:a?",    "-c:v", "libx264",
            "-crf", crf,     "-pix_fmt", "yuv420p", "-vf",  filter};
}

// Picture and sound must change by the same factor. setpts divides the timestamps by the speed,
// and the atempo stages multiply up to it with each one kept from 0.5 to 2: 3 becomes 2 × 1.5, and
// 0.25 becomes 0.5 × 0.5.
TEST(MediaArgs, SpeedFiltersChainTheTempoOutsideHalfToDouble) {
    struct Case {
        double speed;
        const char* setpts;
        const char* tempo;
    };
    const Case cases[] = {
        {0.25, "setpts=PTS/0.25", "atempo=0.5,atempo=0.5"},
        {0.5, "setpts=PTS/0.5", "atempo=0.5"},
        {1.5, "setpts=PTS/1.5", "atempo=1.5"},
        {2, "setpts=PTS/2", "atempo=2"},
        {3, "setpts=PTS/3", "atempo=2,atempo=1.5"},
        {4, "setpts=PTS/4", "atempo=2,atempo=2"},
    };
    for (const auto& c : cases) {
        // Padding and timing share one "-vf", joined by a comma. The padding rounds odd sides up,
        // 161 to 162 for example, because yuv420p halves the colour planes and libx264 refuses odd
        // sizes for it.
        Args tail = video_tool_tail("20", std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2,") + c.setpts);
        tail.insert(tail.end(),
                    {"-af", c.tempo, "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                     "-fps_mode", "vfr", "-f", "mp4", "-map_metadata", "0", kOutput});
        EXPECT_EQ(media_tool_run("out.mp4", "videoSpeed", {}, c.speed, true, kPixels),
                  with_source({}, tail))
            << c.speed;
    }
}

// "-t" takes a length, not an end time, so the range 5 to 12.5 becomes 7.5. The .m4a name selects
// the audio form with "-vn", and the .mp4 name the video form with its stream maps.
TEST(MediaArgs, TrimPutsTheStartBeforeAndTheDurationAfterTheSource) {
    EXPECT_EQ(media_tool_run("song-trimmed.m4a", "trim", TrimRange{5, 12.5}, {}, false, kPixels),
              with_source({"-ss", "5"}, {"-t", "7.5", "-vn", "-c:a", "aac", "-b:a", "128k", "-f",
                                         "ipod", "-map_metadata", "-1", kOutput}));

    const auto video =
        media_tool_run("clip-trimmed.mp4", "trim", TrimRange{5, 12.5}, {}, true, kPixels);
    const Args head = with_source({"-ss", "5"}, {"-t", "7.5", "-map", "0:v:0"});
    // Keeps the slice below within the list. Only the opening is compared for the video, as the
    // encoder options after it are covered by the other tool tests.
    ASSERT_GT(video.size(), head.size());
    EXPECT_EQ(Args(video.begin(), video.begin() + static_cast<long>(head.size())), head);
}

TEST(MediaArgs, ToolModesAndOperations) {
    // Builds the full video command around the sound options, which sit between the filter and the
    // muxer flags; muting passes "-an" there in place of a codec.
    const auto video = [&](const char* crf, const Args& audio) {
        Args tail = video_tool_tail(crf, "pad=ceil(iw/2)*2:ceil(ih/2)*2");
        tail.insert(tail.end(), audio.begin(), audio.end());
        tail.insert(tail.end(), {"-movflags", "+faststart", "-fps_mode", "vfr", "-f", "mp4",
                                 "-map_metadata", "0", kOutput});
        return with_source({}, tail);
    };
    const auto audio = [](const Args& extra) {
        Args tail = {"-vn", "-c:a", "aac", "-b:a", "128k"};
        tail.insert(tail.end(), extra.begin(), extra.end());
        tail.insert(tail.end(), {"-f", "ipod", "-map_metadata", "0", kOutput});
        return with_source({}, tail);
    };
    struct Case {
        const char* operation;
        const char* output;
        std::optional<double> speed;
        Args expected;
    };
    // The output's extension selects the video or the audio form. Compressing differs from muting
    // in its picture quality, CRF 28 against 20, but for an .m4a it gives the same command as
    // extracting the sound.
    const Case cases[] = {
        {"muteVideo", "o.mp4", {}, video("20", {"-an"})},
        {"compressMedia", "o.mp4", {}, video("28", {"-c:a", "aac", "-b:a", "128k"})},
        {"compressMedia", "o.m4a", {}, audio({})},
        {"extractAudio", "o.m4a", {}, audio({})},
        {"normalizeAudio",
         "o.m4a",
         {},
         audio({"-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "48000"})},
        {"channels1", "o.m4a", {}, audio({"-ac", "1"})},
        {"channels2", "o.m4a", {}, audio({"-ac", "2"})},
        {"videoSpeed", "o.m4a", 2.0, audio({})},  // audio mode takes no speed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_tool_run(c.output, c.operation, {}, c.speed, true, kPixels), c.expected)
            << c.operation << " -> " << c.output;
    }
    // extractAudio runs in audio mode even into an MP4 name.
    const auto extracted = media_tool_run("o.mp4", "extractAudio", {}, {}, true, kPixels);
    EXPECT_THAT(extracted, Contains("-vn"));
    EXPECT_THAT(extracted, Not(Contains("libx264")));
}

TEST(MediaArgs, SnapshotCommandAndTag) {
    // image2pipe writes the picture straight to the open output, where the image2 muxer would
    // treat the output as a file name pattern. "-ss" again stands before the source, and one frame
    // ends the run.
    EXPECT_EQ(
        snapshot_run(10, kPixels),
        with_source({"-ss", "10"}, {"-frames:v", "1", "-c:v", "png", "-f", "image2pipe", kOutput}));
    EXPECT_EQ(snapshot_tag(10), "-10s");
    EXPECT_EQ(snapshot_tag(1.5), "-1.5s");
    EXPECT_EQ(snapshot_tag(0), "-0s");
}

TEST(MediaRefusals, FfmpegRefusalsBecomeSentencesAboutTheSource) {
    struct Case {
        std::string errors;
        std::optional<std::string> sentence;
    };
    const std::string lead = "Could not read /v/holiday.mp4: ";
    const std::string playlist =
        lead + "it is a playlist that names other files or addresses, which Orbel does not open.";
    // The sizes come out of FFmpeg's own text, with a sentence without numbers when they read
    // "?x?". A refused hls, dash or concat format, or a refused protocol, counts as a playlist;
    // another refused format is named by the word before " @". Text that matches none of these
    // gives nullopt.
    const Case cases[] = {
        {"[gif @ 0x55d9] [IMGUTILS @ 0x7ffd] Picture size 8000x8000 exceeds specified max pixel "
         "count 53687091, see the documentation if you wish to increase it\nError while decoding",
         lead + "its frames are 8000 × 8000 pixels, more than Orbel can hold in memory."},
        {"Picture size ?x? exceeds specified max pixel count 5",
         lead + "its frames are larger than Orbel can hold in memory."},
        // As run_ffmpeg reports it.
        {"FFmpeg failed: [hls @ 0x5567] Format not on whitelist 'mov,matroska'\n"
         "/proc/self/fd/3: Invalid argument",
         playlist},
        {"[dash @ 0x5] Format not on whitelist 'mov'", playlist},
        {"[concat @ 0x5] Format not on whitelist 'mov'", playlist},
        {"[https @ 0x5] Protocol 'https' not on whitelist 'file'!", playlist},
        {"[png_pipe @ 0x5] Format not on whitelist 'mov'",
         lead + "it is not audio or video in a format Orbel reads (png_pipe)."},
        {"/proc/self/fd/3: Invalid data found when processing input", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(explain_refusal("/v/holiday.mp4", c.errors), c.sentence) << c.errors;
}

}  // namespace
}  // namespace orbel

namespace orbel {
namespace {

// The slice of `args` from the first `from` to just past the first `to`.
Args between(const Args& args, const std::string& from, const std::string& to) {
    const auto start = std::find(args.begin(), args.end(), from);
    // The search for `to` starts at `from`, so an earlier `to` is ignored. If `from` is absent the
    // slice is empty, and if `to` is absent it runs to the end; either way the comparison fails
    // without reading out of range.
    const auto end = std::find(start, args.end(), to);
    return Args(start, end == args.end() ? end : end + 1);
}

// "-threads" appears on both sides of "-i" because its position decides what it limits: decoding
// before, encoding after. With room for 32 frames the look-ahead falls to 8; with 5 it is off,
// along with B-frames, and one reference frame remains. 100 frames give the same command as no
// bound.
TEST(MediaArgs, LargeFramesGetFewerThreadsAndAShorterLookAhead) {
    struct Case {
        int encoder_frames;
        Args before_input;  // from "-max_pixels" to "-i"
        Args encoder;       // from "-movflags" to "-fps_mode"
    };
    const Case cases[] = {
        {kEncoderFramesUnbounded,
         {"-max_pixels", "1000", "-i"},
         {"-movflags", "+faststart", "-fps_mode"}},
        {100, {"-max_pixels", "1000", "-i"}, {"-movflags", "+faststart", "-fps_mode"}},
        {32,
         {"-max_pixels", "1000", "-threads", "2", "-i"},
         {"-movflags", "+faststart", "-threads", "2", "-rc-lookahead", "8", "-fps_mode"}},
        {5,
         {"-max_pixels", "1000", "-threads", "1", "-i"},
         {"-movflags", "+faststart", "-threads", "1", "-rc-lookahead", "0", "-bf", "0", "-refs",
          "1", "-fps_mode"}},
    };
    for (const auto& c : cases) {
        const auto runs = conversion_runs("in.mkv", "out.mp4", 0.85, true, 1000, c.encoder_frames);
        ASSERT_TRUE(runs.ok());
        const Args& args = runs->runs.front();
        EXPECT_EQ(between(args, "-max_pixels", "-i"), c.before_input) << c.encoder_frames;
        EXPECT_EQ(between(args, "-movflags", "-fps_mode"), c.encoder) << c.encoder_frames;
    }
}

}  // namespace
}  // namespace orbel
