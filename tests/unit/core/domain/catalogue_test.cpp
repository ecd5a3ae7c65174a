/*
 * Checks the conversion targets offered for paths, the part of them shown in the wheel, and the
 * extension lookup that these choices rest on. Table rows run through check_cases, where one call
 * to applicable_formats feeds both comparisons, with the encoders supplied by a fake ffmpeg. The
 * last test repeats the extension checks under a Turkic locale through under_turkish_ctype. That
 * helper changes the locale and possibly LOCPATH for the whole process, so it has to put both back
 * before other tests run.
 */
#include "domain/catalogue.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>

#include "support/fake_ffmpeg.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::FakeFfmpegPath;

std::string ids(const std::vector<FileFormat>& formats) {
    std::string out;
    for (const auto& f : formats)
        out += (out.empty() ? "" : " ") + f.id;
    return out;
}

// Gives wheel items the same text form as formats, so both columns of a row can be written as
// plain lists of ids.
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
            paths.push_back(p == "<dir>" ? dir.path() : p);
            label += p.string() + " ";
        }
        // This list is also the input of the second check, so one wrong format can make both
        // comparisons fail.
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
    // Several paths get only the formats that suit all of them: photo.png and report.pdf share
    // jpg, png and tiff, and png then leaves the wheel because it is a source format. A video next
    // to a song leaves the audio targets. The extension wave is not treated as the wav target
    // itself, so song.wave keeps wav in its wheel while song.wav loses it.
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
    // Audio and video sources fall back to archives here, while an image loses only webp and avif.
    check_cases({
        {{"song.mp3"}, "zip tar tgz", "zip tar tgz"},
        {{"clip.mp4"}, "zip tar tgz", "zip tar tgz"},
        {{"photo.png"}, "jpg png tiff bmp gif pdf zip tar tgz", "jpg tiff bmp pdf"},
    });
}

TEST(Catalogue, TargetsWithOnlyAac) {
    FakeFfmpegPath ffmpeg;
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
    EXPECT_TRUE(can_convert(dir.path(), zip));
    EXPECT_TRUE(can_convert(dir / "missing", zip));
    EXPECT_FALSE(can_convert(dir.path(), png));
    // The folder must really exist for this check, since a missing path with the same extension is
    // accepted.
    fs::create_directory(dir / "folder.jpg");
    EXPECT_FALSE(can_convert(dir / "folder.jpg", png));
    EXPECT_TRUE(can_convert(dir / "missing.jpg", png));
    // Rules compare ids: a made-up image target named "pdf" is still accepted for images.
    EXPECT_TRUE(can_convert("a.png", FileFormat{"pdf", "PDF", FileFamily::document}));
}

TEST(ConversionTargets, OtherModesKeepTheirItems) {
    const std::vector<WheelItem> items = {wheel_item_new("resize", "Resize"),
                                          wheel_item_new("copy", "Copy")};
    // Neither id is a format, so getting both back in order shows that these modes do not filter.
    EXPECT_EQ(conversion_targets(items, {"a.png"}, WheelMode::tools), items);
    EXPECT_EQ(conversion_targets(items, {"a.png"}, WheelMode::actions), items);
    EXPECT_EQ(conversion_targets(items, {}, WheelMode::convert), items);
}

TEST(LowercaseExtension, TakesTheTextAfterTheLastDot) {
    struct Case {
        fs::path path;
        std::string ext;
    };
    // The trailing slash of /a/b.d/ is ignored, although std::filesystem would report an empty
    // filename there. In the last row a byte that is not valid UTF-8 becomes the three-byte
    // replacement character, and the letters on both sides of it are still lowered.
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

// Runs `body` under a Turkic LC_CTYPE, where a locale-aware lower-casing maps "I" to a dotless
// "ı". The locale is compiled into a temporary folder when the system lacks it. Gives the reason
// when no such locale can be had.
std::optional<std::string> under_turkish_ctype(const std::function<void()>& body) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    const char* locpath = std::getenv("LOCPATH");
    // Keeps an unset variable apart from an empty one, so that it can be put back exactly. The
    // text is copied because setenv may invalidate the pointer from getenv.
    const std::optional<std::string> saved_locpath =
        locpath ? std::optional<std::string>(locpath) : std::nullopt;
    // Declared at function level so that the compiled locale stays on disk while body runs.
    test::TempDir compiled;
    // A failed setlocale returns null and leaves the current locale as it was, so the early
    // returns below have no locale to restore.
    if (std::setlocale(LC_CTYPE, "tr_TR.UTF-8") == nullptr) {
        // The folder carries the locale's name because that is what setlocale looks for below
        // LOCPATH. The slash in the path makes localedef write a folder there instead of adding to
        // the system's archive. The string must outlive the spawn, since argv points into it.
        const std::string target = (compiled / "tr_TR.UTF-8").string();
        const char* argv[] = {"localedef", "-i", "tr_TR", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t child = 0;
        int status = 0;
        // posix_spawnp returns an error number, not -1, and waitpid runs only after it gave 0,
        // when child holds a real process id. The exit status is not examined: whether the locale
        // loads afterwards decides.
        if (posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char**>(argv),
                         environ) != 0 ||
            waitpid(child, &status, 0) != child)
            return "localedef could not be run";
        setenv("LOCPATH", compiled.path().c_str(), 1);
        // LOCPATH has already been changed at this point, so a failure has to undo it before
        // returning.
        if (std::setlocale(LC_CTYPE, "tr_TR.UTF-8") == nullptr) {
            if (saved_locpath)
                setenv("LOCPATH", saved_locpath->c_str(), 1);
            else
                unsetenv("LOCPATH");
            return "tr_TR.UTF-8 is neither installed nor buildable with localedef";
        }
    }
    body();
    std::setlocale(LC_CTYPE, previous.c_str());
    if (saved_locpath)
        setenv("LOCPATH", saved_locpath->c_str(), 1);
    else
        unsetenv("LOCPATH");
    return std::nullopt;
}

TEST(LowercaseExtension, IgnoresTheUsersLocale) {
    // Upper-case I is where a Turkic locale differs; each of these lost its image or media
    // targets when it became a dotless "ı".
    const auto check =
        [] {
            struct Case {
                fs::path path;
                std::string ext;
            };
            const Case cases[] = {
                {"photo.GIF", "gif"},  {"scan.TIFF", "tiff"}, {"clip.AVI", "avi"},
                {"shot.HEIC", "heic"}, {"icon.ICO", "ico"},   {"song.AIFF", "aiff"},
                {"f.\xC4\xB0", "i"},  // İ maps to i, one code point for one
            };
            for (const auto& c : cases)
                EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
            // Checks the effect one level up: with an unrecognised extension only zip, tar and tgz
            // would come back, as for notes.xyz. The fake encoders are needed for webp and avif at
            // the end of the list.
            FakeFfmpegPath ffmpeg;
            ffmpeg.install("bin", test::all_encoders_listing());
            EXPECT_EQ(ids(applicable_formats({"photo.GIF"})),
                      "jpg png tiff bmp gif pdf zip tar tgz webp avif");
        };
    // A returned reason means that the checks never ran, so the test is marked as skipped instead
    // of passing.
    if (const auto skipped = under_turkish_ctype(check))
        GTEST_SKIP() << *skipped;
}

}  // namespace
}  // namespace orbel
