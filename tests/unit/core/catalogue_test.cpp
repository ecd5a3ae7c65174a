/*
 * Pins down which conversion targets are offered for a set of paths and which of them reach the
 * wheel. Each table row goes through check_cases, which turns the result of applicable_formats
 * into wheel items and hands those to conversion_targets, so the wheel column builds on the
 * formats column. The media rows depend on a fake ffmpeg that a test sets up before it asks for
 * formats. The last tests call can_convert, conversion_targets and lowercase_extension directly.
 */
#include "domain/catalogue.hpp"

#include <gtest/gtest.h>

#include "support/fake_ffmpeg.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::FakeFfmpegPath;

// Joins the ids with single spaces in list order, so a comparison fails on a wrong order as well
// as on a missing id. An empty list gives an empty string.
std::string ids(const std::vector<FileFormat>& formats) {
    std::string out;
    for (const auto& f : formats)
        out += (out.empty() ? "" : " ") + f.id;
    return out;
}

std::string ids(const std::vector<WheelItem>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : " ") + item.id;
    return out;
}

struct Case {
    std::vector<fs::path> paths;
    std::string formats;  // applicable_formats
    std::string wheel;    // conversion_targets in convert mode
};

// The real folder stands in for "<dir>" in a case's paths.
void check_cases(const std::vector<Case>& cases) {
    test::TempDir dir;
    for (const auto& c : cases) {
        std::vector<fs::path> paths;
        std::string label;
        for (const auto& p : c.paths) {
            // Only a path that is exactly the placeholder is swapped. The label keeps the
            // placeholder, so a failure names the row as the table writes it.
            paths.push_back(p == "<dir>" ? dir.path() : p);
            label += p.string() + " ";
        }
        const auto formats = applicable_formats(paths);
        EXPECT_EQ(ids(formats), c.formats) << label;
        EXPECT_EQ(
            ids(conversion_targets(wheel_items_from_formats(formats), paths, WheelMode::convert)),
            c.wheel)
            << label;
    }
}

TEST(Catalogue, TargetsWithEveryEncoder) {
    FakeFfmpegPath ffmpeg;
    ffmpeg.install("bin", test::all_encoders_listing());
    const std::string audio = "mp3 m4a wav flac aiff ogg opus wma";
    // Archive targets reach the wheel only in rows where no other format applies. In the remaining
    // rows the source's own format drops out: data.csv has csv among its formats but not in its
    // wheel. The wheel also has an order of its own, as photo.JPG shows, where webp moves up to
    // second place.
    check_cases({
        {{}, "", ""},
        {{"<dir>"}, "zip tar tgz", "zip tar tgz"},
        {{"<dir>", "photo.png"}, "zip tar tgz", "zip tar tgz"},
        {{"notes.xyz"}, "zip tar tgz", "zip tar tgz"},
        {{"README"}, "zip tar tgz", "zip tar tgz"},
        {{".jpg"}, "zip tar tgz", "zip tar tgz"},
        {{"photo.JPG"},
         "jpg png tiff bmp gif pdf zip tar tgz webp avif",
         "png webp tiff avif bmp pdf"},
        {{"a.jpeg", "b.tif"},
         "jpg png tiff bmp gif pdf zip tar tgz webp avif",
         "png webp avif bmp pdf"},
        {{"report.pdf"}, "jpg png tiff txt zip tar tgz", "jpg png tiff txt"},
        {{"data.csv"}, "txt rtf html csv tsv zip tar tgz", "txt rtf html tsv"},
        {{"notes.md"}, "txt rtf html zip tar tgz", "txt rtf html"},
        {{"movie.srt"}, "txt srt vtt zip tar tgz", "txt vtt"},
        {{"clip.mp4"},
         "gif zip tar tgz " + audio + " mp4 mov webm mkv avi wmv",
         "mov mkv avi wmv gif mp3"},
        {{"song.wav"}, "zip tar tgz " + audio, "mp3 m4a flac ogg opus aiff wma"},
        {{"song.wave"}, "zip tar tgz " + audio, "mp3 m4a wav flac ogg opus aiff wma"},
        {{"clip.mp4", "song.mp3"}, "zip tar tgz " + audio, "m4a wav flac aiff ogg opus wma"},
        {{"photo.png", "report.pdf"}, "jpg png tiff zip tar tgz", "jpg tiff"},
        {{"archive.zip"}, "zip tar tgz", "zip tar tgz"},
    });
}

TEST(Catalogue, TargetsWithoutFfmpeg) {
    FakeFfmpegPath ffmpeg;  // a PATH with no ffmpeg in it
    check_cases({
        {{"song.mp3"}, "zip tar tgz", "zip tar tgz"},
        {{"clip.mp4"}, "zip tar tgz", "zip tar tgz"},
        {{"photo.png"}, "jpg png tiff bmp gif pdf zip tar tgz", "jpg tiff bmp pdf"},
    });
}

TEST(Catalogue, TargetsWithOnlyAac) {
    FakeFfmpegPath ffmpeg;
    // With aac as the sole encoder, m4a is the one media target left for both sources.
    ffmpeg.install("bin", test::encoder_listing({"aac"}));
    check_cases({
        {{"clip.mp4"}, "zip tar tgz m4a", ""},  // m4a is not a preferred video target
        {{"song.flac"}, "zip tar tgz m4a", "m4a"},
    });
}

TEST(CanConvert, ArchivesTakeAnythingButOtherTargetsNeedAFile) {
    FakeFfmpegPath ffmpeg;
    test::TempDir dir;
    const FileFormat zip{"zip", "ZIP archive", FileFamily::archive};
    const FileFormat png{"png", "PNG", FileFamily::image};
    // A folder can be archived but not turned into an image, and an archive target does not even
    // need the path to exist.
    EXPECT_TRUE(can_convert(dir.path(), zip));
    EXPECT_TRUE(can_convert(dir / "missing", zip));
    EXPECT_FALSE(can_convert(dir.path(), png));
    // An image extension is not enough when the path is a real folder. The absent missing.jpg
    // below passes, so the check refuses folders rather than asking for an existing file.
    fs::create_directory(dir / "folder.jpg");
    EXPECT_FALSE(can_convert(dir / "folder.jpg", png));
    EXPECT_TRUE(can_convert(dir / "missing.jpg", png));
    // Rules compare ids: a made-up image target named "pdf" is still accepted for images.
    EXPECT_TRUE(can_convert("a.png", FileFormat{"pdf", "PDF", FileFamily::document}));
}

TEST(ConversionTargets, OtherModesKeepTheirItems) {
    const std::vector<WheelItem> items = {wheel_item_new("resize", "Resize"),
                                          wheel_item_new("copy", "Copy")};
    EXPECT_EQ(conversion_targets(items, {"a.png"}, WheelMode::tools), items);
    EXPECT_EQ(conversion_targets(items, {"a.png"}, WheelMode::actions), items);
    // Without paths there is no source to filter by, so even convert mode returns the list
    // unchanged.
    EXPECT_EQ(conversion_targets(items, {}, WheelMode::convert), items);
}

TEST(LowercaseExtension, TakesTheTextAfterTheLastDot) {
    struct Case {
        fs::path path;
        std::string ext;
    };
    // A dot that begins the name starts no extension, so .bashrc has none, while the second dot of
    // ..x does start one.
    const Case cases[] = {
        {"photo.JPG", "jpg"},
        {"/a/b/archive.tar.GZ", "gz"},
        {".bashrc", ""},
        {"..x", "x"},
        {"name.", ""},
        {"README", ""},
        {"/a/b.d/", "d"},
        {"/a/b/..", ""},
        {"/", ""},
        {"", ""},
        {"f.\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6"},  // ÄÖ lower-cased by Unicode rules
        {"f.P\xFFG", "p\xEF\xBF\xBDg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace orbel
