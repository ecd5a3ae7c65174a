/*
 * Runs convert_files from start to finish on real files: images, tables, documents, subtitles,
 * archives and a video sent to a fake ffmpeg. Tests compare the returned result with what is on
 * disk, because a failed run may keep earlier outputs but must take back the one it was writing.
 * Tests that touch files use their own temporary folder, so a numbered name such as "photo 2.png"
 * depends only on earlier steps of the same test. The last test feeds a PNG cut in half to both
 * conversion and resizing.
 */
#include "engine/dispatch/convert.hpp"

#include <gtest/gtest.h>

#include "support/fake_ffmpeg.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const FileFormat kPng{"png", "PNG", FileFamily::image};
const FileFormat kJpg{"jpg", "JPEG", FileFamily::image};
const FileFormat kTxt{"txt", "Plain text", FileFamily::document};
const FileFormat kCsv{"csv", "CSV table", FileFamily::spreadsheet};
const FileFormat kTsv{"tsv", "TSV table", FileFamily::spreadsheet};
const FileFormat kZip{"zip", "ZIP archive", FileFamily::archive};

// Results list their outputs as strings, so expected paths are turned into strings before
// comparing.
std::vector<std::string> texts(std::initializer_list<fs::path> paths) {
    std::vector<std::string> out;
    for (const auto& path : paths)
        out.push_back(path.string());
    return out;
}

TEST(ConvertFiles, NothingSelected) {
    // An empty selection is a failure with its own message, not a success that counts zero items.
    const auto result = convert_files({}, kPng, {});
    EXPECT_EQ(result, item_result_failed_str("Nothing selected."));
}

TEST(ConvertFiles, ImageToImageNeverOverwrites) {
    TempDir dir;
    test::solid_image(8, 6, {200, 10, 10}).jpegsave((dir / "photo.jpg").c_str());

    const auto first = convert_files({dir / "photo.jpg"}, kPng, {});
    EXPECT_EQ(first, item_result_with_outputs_str("Converted 1 item.", {dir / "photo.png"}));
    // photo.png now exists from the first run, so the same conversion takes the next free name;
    // numbering starts at 2.
    const auto second = convert_files({dir / "photo.jpg"}, kPng, {});
    EXPECT_EQ(second.outputs, texts({dir / "photo 2.png"}));

    const auto image = load_image(dir / "photo.png");
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width(), 8);
    // A JPEG has no alpha channel, yet the image read back has four bands.
    EXPECT_EQ(image->bands(), 4);
}

TEST(ConvertFiles, UsesTheConfiguredFolderAndCountsEveryOutput) {
    TempDir dir;
    test::write_png(test::solid_image(4, 4, {0, 0, 0}), dir / "a.png");
    test::write_png(test::solid_image(4, 4, {9, 9, 9}), dir / "b.png");
    ConvertOptions options;
    // Neither "out" nor "deeper" exists yet, so the conversion has to create both levels.
    options.output_directory = dir / "out" / "deeper";

    const auto result = convert_files({dir / "a.png", dir / "b.png"}, kJpg, options);
    EXPECT_EQ(result, item_result_with_outputs_str(
                          "Converted 2 items.",
                          {dir / "out" / "deeper" / "a.jpg", dir / "out" / "deeper" / "b.jpg"}));
}

TEST(ConvertFiles, StopsAtARefusedSourceKeepingEarlierOutputsOnDisk) {
    TempDir dir;
    test::write_png(test::solid_image(4, 4, {0, 0, 0}), dir / "a.png");
    write_file(dir / "notes.xyz", "text");

    // Sources are handled in order: a.png is finished before notes.xyz is refused by its type. The
    // whole result is then a failure, although a.jpg stays.
    const auto result = convert_files({dir / "a.png", dir / "notes.xyz"}, kJpg, {});
    EXPECT_EQ(result, item_result_failed_str("notes.xyz cannot be converted to JPEG."));
    EXPECT_TRUE(fs::exists(dir / "a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "notes.jpg"));
}

TEST(ConvertFiles, FailingSourceTakesItsReservedFileBack) {
    TempDir dir;
    // The extension passes for an image, so the failure comes from reading the content. Only the
    // start of the message is compared, as the rest depends on the loader.
    write_file(dir / "broken.png", "not an image");

    const auto result = convert_files({dir / "broken.png"}, kJpg, {});
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.error->starts_with("Could not read " + (dir / "broken.png").string()))
        << *result.error;
    EXPECT_FALSE(fs::exists(dir / "broken.jpg"));
}

TEST(ConvertFiles, TablesUseTheirOwnDelimiters) {
    TempDir dir;
    // Each table has a field holding the other format's delimiter. Written as TSV, the field with
    // a tab needs quotes; written as CSV, the field "a,b" does. From CSV to CSV the tab is an
    // ordinary character and stays unquoted.
    write_file(dir / "data.csv", "a,b\tc\n1,2\n");
    write_file(dir / "data.tsv", "a,b\tc\n1\t2\n");
    struct Case {
        const char* source;
        FileFormat target;
        const char* output;
        const char* written;
    };
    // The order matters, since all cases share one folder. Both sources already hold the plain
    // names, so the first two outputs get number 2, and the third finds "data.csv" and "data
    // 2.csv" taken and gets 3.
    const Case cases[] = {
        {"data.csv", kTsv, "data 2.tsv", "a\t\"b\tc\"\n1\t2\n"},
        {"data.tsv", kCsv, "data 2.csv", "\"a,b\",c\n1,2\n"},
        {"data.csv", kCsv, "data 3.csv", "a,b\tc\n1,2\n"},
    };
    for (const auto& c : cases) {
        const auto result = convert_files({dir / c.source}, c.target, {});
        ASSERT_FALSE(result.failed()) << *result.error;
        EXPECT_EQ(result.outputs, texts({dir / c.output}));
        EXPECT_EQ(read_file(dir / c.output), c.written) << c.source << " to " << c.target.id;
    }
}

TEST(ConvertFiles, DocumentAndSubtitleRoutesWriteTheirFormats) {
    TempDir dir;
    write_file(dir / "notes.txt", "a < b & c\n{x}\\ \xC3\xA9\n");
    // WebVTT separates milliseconds with a dot, so 00:00:02,500 must become 00:00:02.500; the cue
    // numbers are kept.
    write_file(
        dir / "subs.srt",
        "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:01:03,040 --> 00:01:04,000\nBye\n");
    struct Case {
        const char* source;
        FileFormat target;
        const char* output;
        const char* written;
    };
    const Case cases[] = {
        {"notes.txt",
         {"html", "HTML", FileFamily::document},
         "notes.html",
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>notes</title>\n</head>\n<body>\n<pre>a &lt; b &amp; c\n{x}\\ \xC3\xA9\n</pre>\n"
         "</body>\n</html>\n"},
        {"notes.txt",
         {"rtf", "RTF", FileFamily::document},
         "notes.rtf",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil Consolas;}}\n"
         "a < b & c\\par\n\\{x\\}\\\\ \\u233?\\par\n}"},
        {"subs.srt",
         {"vtt", "WebVTT", FileFamily::subtitle},
         "subs.vtt",
         "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nHello\n\n"
         "2\n00:01:03.040 --> 00:01:04.000\nBye\n\n"},
    };
    for (const auto& c : cases) {
        const auto result = convert_files({dir / c.source}, c.target, {});
        EXPECT_EQ(result, item_result_with_outputs_str("Converted 1 item.", {dir / c.output}))
            << c.target.id;
        EXPECT_EQ(read_file(dir / c.output), c.written) << c.target.id;
    }
}

TEST(ConvertFiles, SubtitleTextKeepsCueTextsApartByABlankLine) {
    TempDir dir;
    write_file(dir / "subs.srt",
               "1\n00:00:01,000 --> 00:00:02,000\nHello\nthere\n\n"
               "2\n00:00:03,000 --> 00:00:04,000\nBye\n");
    // Checked first on its own and then through a conversion, which must write the same text. Cue
    // numbers and times are dropped, a line break inside a cue stays, and no newline is added at
    // the end.
    const auto text = read_source_text(dir / "subs.srt", "srt");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "Hello\nthere\n\nBye");

    const auto result = convert_files({dir / "subs.srt"}, kTxt, {});
    EXPECT_EQ(result, item_result_with_outputs_str("Converted 1 item.", {dir / "subs.txt"}));
    EXPECT_EQ(read_file(dir / "subs.txt"), "Hello\nthere\n\nBye");
}

TEST(ConvertFiles, VideoToGifGoesThroughFfmpeg) {
    test::FakeFfmpegPath ffmpeg;
    ffmpeg.install("bin", test::all_encoders_listing());
    TempDir dir;
    // These bytes are not a video, so the conversion can succeed only because the fake program
    // runs in place of a real ffmpeg.
    write_file(dir / "clip.mp4", "not decoded by the image engine");

    const FileFormat gif{"gif", "GIF", FileFamily::image};
    const auto result = convert_files({dir / "clip.mp4"}, gif, {});
    EXPECT_EQ(result, item_result_with_outputs_str("Converted 1 item.", {dir / "clip.gif"}));
    EXPECT_GE(ffmpeg.runs("bin"), 2);  // the encoder probe, then the conversion
}

TEST(ConvertFiles, OneArchiveNamedAfterTheOnlyInputOrArchive) {
    TempDir dir;
    fs::create_directory(dir / "Photos");
    write_file(dir / "Photos" / "x.jpg", "x");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write_file(dir / name, name);
    const FileFormat tar{"tar", "TAR archive", FileFamily::archive};
    ConvertOptions elsewhere;
    elsewhere.output_directory = dir / "out";
    struct Case {
        std::vector<fs::path> files;
        FileFormat target;
        ConvertOptions options;
        fs::path archive;
    };
    const std::vector<fs::path> three = {dir / "a.txt", dir / "b.txt", dir / "c.txt"};
    // A single input lends its name without the extension, so a.txt gives a.zip, while several
    // inputs give "Archive". The last case repeats the one before it in the same folder, finds
    // Archive.tar taken and gets "Archive 2.tar"; the cases must stay in this order.
    const Case cases[] = {
        {{dir / "Photos"}, kZip, {}, dir / "Photos.zip"},
        {{dir / "Photos"}, kZip, elsewhere, dir / "out" / "Photos.zip"},
        {{dir / "a.txt"}, kZip, {}, dir / "a.zip"},
        {three, tar, {}, dir / "Archive.tar"},
        {three, tar, {}, dir / "Archive 2.tar"},
    };
    for (const auto& c : cases) {
        const auto result = convert_files(c.files, c.target, c.options);
        EXPECT_EQ(result, item_result_with_outputs_str(
                              "Created " + c.archive.filename().string() + ".", {c.archive}));
        EXPECT_GT(fs::file_size(c.archive), 0u) << c.archive;
    }
}

TEST(ConvertFiles, FailedArchiveLeavesNoFile) {
    TempDir dir;
    // The source was never created, so the archive fails after its type is accepted.
    const auto result = convert_files({dir / "missing.txt"}, kZip, {});
    ASSERT_TRUE(result.failed());
    EXPECT_FALSE(fs::exists(dir / "missing.zip"));
    // Wider than the check above: it also catches a leftover under some other name.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace orbel

namespace orbel {
namespace {

// A PNG whose header is whole but whose pixel data stops halfway: the streaming loader accepts
// it, and the damage only shows while the output is written.
fs::path truncated_png(const TempDir& dir) {
    const auto whole = dir / "whole.png";
    // Noise hardly compresses, so the file is long and its midpoint falls well inside the pixel
    // data. The cast gives the 8-bit samples wanted for the PNG.
    test::write_png(
        test::solid_image(600, 600, {10, 200, 30}).gaussnoise(600, 600).cast(VIPS_FORMAT_UCHAR),
        whole);
    const std::string bytes = read_file(whole);
    const auto damaged = dir / "damaged.png";
    write_file(damaged, bytes.substr(0, bytes.size() / 2));
    // Only the damaged file stays in the folder for the tests to find.
    fs::remove(whole);
    return damaged;
}

TEST(StreamedImages, DamagedPixelDataNamesTheSource) {
    TempDir dir;
    const auto damaged = truncated_png(dir);

    // The damage appears while the JPEG is being written, but the message must still blame the
    // source, not the output.
    const auto converted = convert_files({damaged}, kJpg, {});
    ASSERT_TRUE(converted.failed());
    EXPECT_TRUE(converted.error->starts_with("Could not read " + damaged.string()))
        << *converted.error;
    EXPECT_FALSE(fs::exists(dir / "damaged.jpg"));

    // The format stays PNG and damaged.png is the source itself, so a resized copy would be called
    // "damaged 2.png".
    const auto resized = resize_images({damaged}, 100, std::nullopt);
    ASSERT_TRUE(resized.failed());
    EXPECT_TRUE(resized.error->starts_with("Could not read " + damaged.string())) << *resized.error;
    EXPECT_FALSE(fs::exists(dir / "damaged 2.png"));  // resize leaves nothing behind
}

}  // namespace
}  // namespace orbel
