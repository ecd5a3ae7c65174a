// FFmpeg command lines, checked argument by argument without running FFmpeg.
#include "engine/media/media.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

using Args = std::vector<std::string>;

Args with_base(std::initializer_list<std::string> rest) {
    Args args = make_ffmpeg_base_args();
    args.insert(args.end(), rest);
    return args;
}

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
    EXPECT_EQ(make_ffmpeg_base_args(),
              (Args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"}));
    Args args;
    push_metadata_args(args, true);
    push_metadata_args(args, false);
    EXPECT_EQ(args, (Args{"-map_metadata", "0", "-map_metadata", "-1"}));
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
        const auto args = media_conversion_args("in.mov", "out.mp4", c.quality, true);
        ASSERT_TRUE(args.ok());
        EXPECT_EQ(*args, with_base({"-i", "in.mov", "-c:v", "libx264", "-crf", c.crf, "-pix_fmt",
                                    "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags",
                                    "+faststart", "-map_metadata", "0", "out.mp4"}))
            << c.quality;
    }
}

TEST(MediaArgs, AudioTargetsFollowTheQualityThroughTheBitrate) {
    struct Case {
        double quality;
        const char* bitrate;
    };
    const Case cases[] = {{0, "48k"},     {0.25, "64k"}, {0.5, "128k"},
                          {0.85, "218k"}, {2, "256k"},   {-1, "48k"}};
    for (const auto& c : cases) {
        const auto args = media_conversion_args("in.wav", "out.mp3", c.quality, false);
        ASSERT_TRUE(args.ok());
        EXPECT_EQ(*args, with_base({"-i", "in.wav", "-c:a", "libmp3lame", "-b:a", c.bitrate,
                                    "-map_metadata", "-1", "out.mp3"}))
            << c.quality;
    }
}

TEST(MediaArgs, TargetTableRows) {
    struct Case {
        const char* input;
        const char* output;
        Args between;  // what stands between the input path and the metadata arguments
    };
    const Case cases[] = {
        {"a.mp4", "b.MP3", {"-vn", "-c:a", "libmp3lame", "-b:a", "218k"}},
        {"a.MKV", "b.m4a", {"-vn", "-c:a", "aac", "-b:a", "218k"}},
        {"a.flac", "b.aac", {"-c:a", "aac", "-b:a", "218k"}},
        {"a.mp3", "b.ogg", {"-c:a", "libopus", "-b:a", "218k"}},
        {"a.mp3", "b.opus", {"-c:a", "libopus", "-b:a", "218k"}},
        {"a.mp3", "b.wma", {"-c:a", "wmav2", "-b:a", "218k"}},
        {"a.mp3", "b.wav", {"-c:a", "pcm_s16le"}},
        {"a.webm", "b.wav", {"-vn", "-c:a", "pcm_s16le"}},
        {"a.mp3", "b.aif", {"-c:a", "pcm_s16be"}},
        {"a.mp3", "b.aiff", {"-c:a", "pcm_s16be"}},
        {"a.mp3", "b.flac", {"-c:a", "flac"}},
        {"a.mp4", "b.webm", {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus"}},
        {"a.mp4", "b.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}},
        {"a.mp4", "b.wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"}},
        {"a.mp4",
         "b.gif",
         {"-vf",
          "fps=12,scale=480:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse"}},
    };
    for (const auto& c : cases) {
        const auto args = media_conversion_args(c.input, c.output, 0.85, true);
        ASSERT_TRUE(args.ok()) << c.output;
        Args expected = with_base({"-i", c.input});
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.insert(expected.end(), {"-map_metadata", "0", c.output});
        EXPECT_EQ(*args, expected) << c.input << " -> " << c.output;
    }
}

TEST(MediaArgs, UnknownTargetFailsBeforeFfmpegIsLookedFor) {
    const auto args = media_conversion_args("a.mp4", "b.XYZ", 0.85, true);
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error(), "FFmpeg cannot encode .xyz files yet.");
    // The same message from the runner proves nothing was located or started.
    const auto converted = convert_media("a.mp4", "b.xyz", 0.85, true);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error(), "FFmpeg cannot encode .xyz files yet.");
}

Args video_tool_tail(const char* crf, const std::string& filter) {
    return {"-map", "0:v:0", "-map",     "0:a?",    "-c:v", "libx264",
            "-crf", crf,     "-pix_fmt", "yuv420p", "-vf",  filter};
}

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
        Args expected = with_base({"-i", "in.mov"});
        const Args tail =
            video_tool_tail("20", std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2,") + c.setpts);
        expected.insert(expected.end(), tail.begin(), tail.end());
        expected.insert(expected.end(), {"-af", c.tempo, "-c:a", "aac", "-b:a", "128k", "-movflags",
                                         "+faststart", "-map_metadata", "0", "out.mp4"});
        EXPECT_EQ(media_tool_args("in.mov", "out.mp4", "videoSpeed", {}, c.speed, true), expected)
            << c.speed;
    }
}

TEST(MediaArgs, TrimPutsTheStartBeforeAndTheDurationAfterTheInput) {
    const auto args =
        media_tool_args("song.wav", "song-trimmed.m4a", "trim", TrimRange{5, 12.5}, {}, false);
    EXPECT_EQ(args, with_base({"-ss", "5", "-i", "song.wav", "-t", "7.5", "-vn", "-c:a", "aac",
                               "-b:a", "128k", "-map_metadata", "-1", "song-trimmed.m4a"}));

    const auto video =
        media_tool_args("clip.mov", "clip-trimmed.mp4", "trim", TrimRange{5, 12.5}, {}, true);
    const Args head = with_base({"-ss", "5", "-i", "clip.mov", "-t", "7.5", "-map", "0:v:0"});
    ASSERT_GT(video.size(), head.size());
    EXPECT_EQ(Args(video.begin(), video.begin() + static_cast<long>(head.size())), head);
}

TEST(MediaArgs, ToolModesAndOperations) {
    const auto video = [&](const char* crf, Args audio) {
        Args args = with_base({"-i", "in.mp4"});
        const Args tail = video_tool_tail(crf, "pad=ceil(iw/2)*2:ceil(ih/2)*2");
        args.insert(args.end(), tail.begin(), tail.end());
        args.insert(args.end(), audio.begin(), audio.end());
        args.insert(args.end(), {"-movflags", "+faststart", "-map_metadata", "0"});
        return args;
    };
    const auto audio = [](Args extra) {
        Args args = with_base({"-i", "in.mp4", "-vn", "-c:a", "aac", "-b:a", "128k"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-map_metadata", "0"});
        return args;
    };
    struct Case {
        const char* operation;
        const char* output;
        std::optional<double> speed;
        Args expected;  // without the output path
    };
    const Case cases[] = {
        {"muteVideo", "o.mp4", {}, video("20", {"-an"})},
        {"compressMedia", "o.mp4", {}, video("28", {"-c:a", "aac", "-b:a", "128k"})},
        {"compressMedia", "o.m4a", {}, audio({})},
        {"extractAudio", "o.mp4", {}, audio({})},
        {"normalizeAudio",
         "o.m4a",
         {},
         audio({"-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "48000"})},
        {"channels1", "o.m4a", {}, audio({"-ac", "1"})},
        {"channels2", "o.m4a", {}, audio({"-ac", "2"})},
        {"videoSpeed", "o.m4a", 2.0, audio({})},  // audio mode takes no speed
    };
    for (const auto& c : cases) {
        Args expected = c.expected;
        expected.push_back(c.output);
        EXPECT_EQ(media_tool_args("in.mp4", c.output, c.operation, {}, c.speed, true), expected)
            << c.operation << " -> " << c.output;
    }
}

TEST(MediaArgs, SnapshotCommandAndTag) {
    EXPECT_EQ(snapshot_args("clip.mp4", 10, "clip-10s.png"),
              with_base({"-ss", "10", "-i", "clip.mp4", "-frames:v", "1", "-update", "1",
                         "clip-10s.png"}));
    EXPECT_EQ(snapshot_tag(10), "-10s");
    EXPECT_EQ(snapshot_tag(1.5), "-1.5s");
    EXPECT_EQ(snapshot_tag(0), "-0s");
}

}  // namespace
}  // namespace orbel
