/*
 * Checks how subtitle times are parsed, how cues are read from a file and how they are written as
 * SRT or WebVTT. parse_text saves its bytes to a temporary file and gathers the cues that the
 * reader passes to a callback; convert runs a whole conversion into a reserved output and returns
 * status and bytes. The extension of the output name picks the format, so the tests choose it by
 * the name they pass.
 */
#include "engine/text/subtitles.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/text/written_output.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The cues read from a file holding `bytes`, in file order.
Result<std::vector<SubtitleCue>> parse_text(std::string_view bytes) {
    TempDir dir;
    write_file(dir / "in.srt", bytes);
    std::vector<SubtitleCue> cues;
    const auto read =
        read_subtitle_cues(dir / "in.srt", [&](const SubtitleCue& cue) { cues.push_back(cue); });
    // Cues gathered before a failure are dropped; the caller gets the error alone.
    if (!read)
        return read.failure();
    return cues;
}

// The subtitle file `source` converted into an output named `name`.
test::WrittenOutput convert(const std::filesystem::path& source, std::string_view name) {
    // The output has a directory of its own, apart from the source's, and it is gone on return;
    // the bytes are kept in the result.
    TempDir dir;
    return test::write_reserved(dir.path(), name, [&](const ReservedOutput& output) {
        return convert_subtitles(source, output);
    });
}

TEST(Subtitles, ParsesTimeTexts) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    // Each colon multiplies what came before by 60, so "1:00:00:00" is 60 * 60 * 60 = 216000. The
    // sign belongs to its own field: "-1:30" is -60 + 30 = -30. White space is accepted around the
    // time but not inside it. "1e308:00" fails although both fields fit a double, because 1e308 *
    // 60 does not.
    const Case cases[] = {
        {"00:01:02,500", 62.5},
        {" 1:02.5\t", 62.5},
        {"90", 90},
        {"1:00:00:00", 216000},
        {"-1:30", -30},
        {"+1.5e1", 15},
        {".5", 0.5},
        {"5.", 5},
        {"", std::nullopt},
        {"1::2", std::nullopt},
        {"1: 2", std::nullopt},
        {"00:00:01.000 align", std::nullopt},
        {"1h", std::nullopt},
        {"inf", std::nullopt},
        {"0x10", std::nullopt},
        // Beyond a double: too small is the nearest double, too large fails.
        {"0." + std::string(400, '0') + "1", 0},
        {"-1e-400", 0},
        {"00:00:1e-310", 1e-310},
        {"1e400", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
        {"0.0001e999999999999999999999", std::nullopt},
        {"1e308:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto seconds = parse_subtitle_time(c.text);
        // Stops the test before the value is read from an empty optional.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.text;
        }
    }
}

TEST(Subtitles, ReadsCuesByTheirTimingLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<SubtitleCue> cues;
    };
    // A cue starts at a line with an arrow and runs to an empty line, a NOTE line or the next
    // timing line. Without the empty line, the number of the next cue becomes text of this one, as
    // in "A\n2". A time that can't be parsed becomes 0 and the cue is kept. A vertical tab or
    // U+0085 also ends the time before the settings.
    const Case cases[] = {
        {"srt",
         "1\r\n00:00:01,000 --> 00:00:04,000\r\nHello\r\n  there  \r\n\r\n2\r\n"
         "00:00:05,000 --> 00:00:06,500\r\nBye\r\n",
         {{"Hello\n  there  ", 1, 4}, {"Bye", 5, 6.5}}},
        {"vtt with settings and mark",
         "\xEF\xBB\xBFWEBVTT\n\n00:00:01.000 --> 00:00:04.000 align:start position:10%\nA\n",
         {{"A", 1, 4}}},
        {"bad times become zero", "x --> \nA\n\nlater --> soon\nB\n", {{"A", 0, 0}, {"B", 0, 0}}},
        {"timing lines back to back", "1 --> 2\n3 --> 4\ntext\n", {{"", 1, 2}, {"text", 3, 4}}},
        {"missing blank line keeps the number",
         "1\n0 --> 1\nA\n2\n1 --> 2\nB\n",
         {{"A\n2", 0, 1}, {"B", 1, 2}}},
        {"note ends the cue",
         "0 --> 1\nA\nNOTE here\nlost\n\n2 --> 3\nB",
         {{"A", 0, 1}, {"B", 2, 3}}},
        {"header with more text and lines before cues",
         "WEBVTT - title\nignored\n\n1 --> 2\nA\n",
         {{"A", 1, 2}}},
        {"reversed times pass through", "5 --> 1\nA\n", {{"A", 5, 1}}},
        {"settings after any white space",
         "1 --> 2\vline:0\n3 --> 4\xC2\x85size:50%\n",
         {{"", 1, 2}, {"", 3, 4}}},
    };
    for (const auto& c : cases) {
        const auto cues = parse_text(c.text);
        ASSERT_TRUE(cues.ok()) << c.name << ": " << cues.error();
        EXPECT_EQ(*cues, c.cues) << c.name;
    }
}

TEST(Subtitles, FailsWithoutCuesAndPassesReadErrorsOn) {
    // The second text has lines but no arrow, so it fails just like an empty file.
    for (const char* text : {"", "1\nHello\n\nWEBVTT\n"}) {
        const auto cues = parse_text(text);
        ASSERT_FALSE(cues.ok());
        EXPECT_EQ(cues.error(), "No subtitle cues found in this file.");
    }
    // The timing line is good, yet the bad byte after it fails the whole file.
    const auto latin1 = parse_text("0 --> 1\ncaf\xE9\n");
    ASSERT_FALSE(latin1.ok());
    EXPECT_EQ(latin1.error(), "This text file must use UTF-8 or UTF-16 encoding.");
}

TEST(Subtitles, WritesNumberedCuesWithRoundedTimes) {
    TempDir dir;
    write_file(dir / "in.srt",
               "0 --> 3661.5\nHello\nWorld\n\n59.9996 --> 360000\n-5 --> not a time\nneg\n");
    const auto srt = convert(dir / "in.srt", "out.srt");
    ASSERT_TRUE(srt.status.ok()) << srt.status.error();
    // 3661.5 seconds are 1 h, 1 min and 1.5 s. 59.9996 rounds to 60.000 and must carry into the
    // minutes, not print as 60 seconds. 360000 seconds are 100 hours, so the hours may take three
    // digits. A negative time is written as zero. The cue without text still gets its empty text
    // line.
    EXPECT_EQ(srt.bytes,
              "1\n00:00:00,000 --> 01:01:01,500\nHello\nWorld\n\n"
              "2\n00:01:00,000 --> 100:00:00,000\n\n\n"
              "3\n00:00:00,000 --> 00:00:00,000\nneg\n\n");

    // The upper-case extension still selects WebVTT, with its header and a point before the
    // milliseconds; 1.0005 is rounded up to 1.001.
    write_file(dir / "in.srt", "1.0005 --> 2\nA\n");
    const auto vtt = convert(dir / "in.srt", "out.VTT");
    ASSERT_TRUE(vtt.status.ok()) << vtt.status.error();
    EXPECT_EQ(vtt.bytes, "WEBVTT\n\n1\n00:00:01.001 --> 00:00:02.000\nA\n\n");
}

TEST(Subtitles, SrtToVttRoundTrip) {
    TempDir dir;
    write_file(dir / "in.srt",
               "1\n00:00:01,250 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> "
               "00:00:04,000\nTwo\n");
    const auto vtt = convert(dir / "in.srt", "out.vtt");
    ASSERT_TRUE(vtt.status.ok()) << vtt.status.error();
    EXPECT_EQ(vtt.bytes,
              "WEBVTT\n\n1\n00:00:01.250 --> 00:00:02.000\nOne\n\n"
              "2\n00:00:03.000 --> 00:00:04.000\nTwo\n\n");
    const auto cues = parse_text(read_file(dir / "in.srt"));
    const auto again = parse_text(vtt.bytes);
    ASSERT_TRUE(cues.ok() && again.ok());
    // The times are whole milliseconds, so rounding loses nothing, and neither the WEBVTT header
    // nor the cue numbers may end up in the text.
    EXPECT_EQ(*again, *cues);
}

TEST(Subtitles, ConversionPassesFailuresOn) {
    TempDir dir;
    write_file(dir / "none.srt", "1\nHello\n");
    const auto none = convert(dir / "none.srt", "out.vtt");
    ASSERT_FALSE(none.status.ok());
    EXPECT_EQ(none.status.error(), "No subtitle cues found in this file.");

    write_file(dir / "in.srt", "0 --> 1\nA\n");
    const ReservedOutput full = test::full_disk_output(dir.path(), "full.vtt");
    // Called directly because the convert helper makes its own output, and here the output has to
    // be the one that can't be written.
    const auto failed = convert_subtitles(dir / "in.srt", full);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not write " + (dir / "full.vtt").string() +
                                  ": No space left on device (os error 28)");
}

}  // namespace
}  // namespace orbel
