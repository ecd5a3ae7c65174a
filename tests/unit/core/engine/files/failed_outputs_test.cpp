// A step that fails after its output name was reserved takes that output back: a source that
// vanished or an output folder that is full must leave no empty or cut-off file that looks like a
// result, while outputs finished before the failure stay.
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <random>
#include <set>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::PdfiumFromTheBuild;
using test::TempDir;
using test::write_file;

// Files of this process may not grow past `bytes` while it lives, as on a full disk: a write
// beyond the limit fails with EFBIG instead of raising SIGXFSZ. The limit is set back afterwards.
class FileSizeLimit {
  public:
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again in the destructor. Child processes inherit the limit and the
    // ignored signal, so a program started meanwhile meets the same EFBIG.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_limit_);
        saved_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_limit_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        // The limit goes back first: with the old handler restored while the limit was still low,
        // a write past it could end the process through SIGXFSZ.
        setrlimit(RLIMIT_FSIZE, &saved_limit_);
        signal(SIGXFSZ, saved_handler_);
    }

  private:
    rlimit saved_limit_{};
    sighandler_t saved_handler_ = nullptr;
};

constexpr rlim_t kRoom = 4096;  // far less than any output below

// The files of `dir` that a sentence names.
std::set<std::string> files_named(const std::string& text, const fs::path& dir) {
    // A set, so a file that the sentence names twice counts once.
    std::set<std::string> names;
    const std::string prefix = dir.string() + "/";
    // A path runs from the folder prefix to the next colon: "Could not write /tmp/x/a.jpg: File
    // too large" with `dir` /tmp/x gives "/tmp/x/a.jpg". Without a colon, npos - at is larger than
    // what is left, and substr stops at the end of the text.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        names.insert(text.substr(at, text.find(':', at) - at));
    return names;
}

// Text that does not compress away, in lines.
std::string noisy_text(size_t lines, unsigned seed = 7) {
    // The fixed seed gives the same text on each run. Letters drawn evenly from 26 carry about 4.7
    // bits each, so 400 lines (24,400 bytes) cannot be packed much below 14,000.
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        for (int j = 0; j < 60; ++j)
            text += static_cast<char>('a' + random() % 26);
        text += '\n';
    }
    return text;
}

fs::path noisy_png(const fs::path& path) {
    // Noise leaves PNG's compression little to shorten. gaussnoise yields floats, and the cast
    // clips them to the 0 to 255 of an 8-bit image.
    test::write_png(
        test::solid_image(300, 300, {0, 0, 0}).gaussnoise(300, 300).cast(VIPS_FORMAT_UCHAR), path);
    return path;
}

fs::path subtitles(const fs::path& path) {
    std::string text;
    // The line already ends in a newline, so the one added after it below makes the blank line
    // that closes a cue. Repeating one text is enough, as subtitles are stored uncompressed: 400
    // cues come to about 38,000 bytes.
    const std::string line = noisy_text(1);
    for (int i = 1; i <= 400; ++i)
        text += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\n" + line + "\n";
    write_file(path, text);
    return path;
}

std::string text_content(size_t lines, unsigned seed) {
    std::string content = "BT /F1 6 Tf 20 780 Td 7 TL\n";
    const std::string text = noisy_text(lines, seed);
    // Each line is 60 letters and a newline, hence the step of 61 and the cut at 60. Letters alone
    // need no escaping inside a PDF string's parentheses. T* moves down by the 7 points that TL
    // set.
    for (size_t start = 0; start < text.size(); start += 61)
        content += "(" + text.substr(start, 60) + ") Tj T*\n";
    return content + "ET";
}

// Two pages whose content streams stay large after compression, the second larger.
fs::path text_pdf(const fs::path& path) {
    // Different seeds keep the second page from repeating the first. Its greater length is what
    // lets the split test allow room for page one and refuse page two.
    test::write_pages_pdf(
        path, {test::content_page(text_content(100, 7)), test::content_page(text_content(200, 8))});
    return path;
}

fs::path noise(const fs::path& path) {
    gchar* ffmpeg = g_find_program_in_path("ffmpeg");
    // The name is copied before g_free releases it. G_SPAWN_DEFAULT does not search PATH, so the
    // lookup has to be done here; if it finds nothing, the bare name normally fails to start and
    // the expectation below reports it.
    const std::string program = ffmpeg != nullptr ? ffmpeg : "ffmpeg";
    g_free(ffmpeg);
    const char* argv[] = {program.c_str(),
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:duration=1",
                          path.c_str(),
                          nullptr};
    gint status = 0;
    // The exit status is looked at only if the program started. EXPECT is used because ASSERT
    // cannot return from a function that has a result.
    EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, nullptr, &status, nullptr) &&
                g_spawn_check_wait_status(status, nullptr));
    return path;
}

// The id also fills the second field, which these tests never look at.
FileFormat format(const char* id, FileFamily family) {
    return FileFormat{id, id, family};
}

TEST(FailedOutputs, AVanishedSourceLeavesNoReservedFile) {
    const PdfiumFromTheBuild pdfium;
    struct Case {
        const char* source;
        FileFormat target;
    };
    const Case cases[] = {
        {"photo.png", format("jpg", FileFamily::image)},
        {"photo.bmp", format("png", FileFamily::image)},
        {"photo.png", format("pdf", FileFamily::document)},
        {"notes.txt", format("html", FileFamily::document)},
        {"notes.txt", format("rtf", FileFamily::document)},
        {"data.csv", format("tsv", FileFamily::spreadsheet)},
        {"subs.srt", format("vtt", FileFamily::subtitle)},
        {"report.pdf", format("png", FileFamily::image)},
        {"report.pdf", format("txt", FileFamily::document)},
        {"clip.mp4", format("wav", FileFamily::audio)},
    };
    // The source is never created, so each fresh folder starts empty and anything found in it
    // afterwards was left by the conversion.
    for (const auto& c : cases) {
        TempDir dir;
        const auto result = convert_files({dir / c.source}, c.target, {});
        // This must be an ASSERT: the next check dereferences the error, which a successful result
        // would not have.
        ASSERT_TRUE(result.failed()) << c.source << " to " << c.target.id;
        EXPECT_NE(result.error->find("No such file or directory (os error 2)"), std::string::npos)
            << *result.error;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.source << " to " << c.target.id;
    }
}

TEST(FailedOutputs, AFullOutputFolderFailsTheStepAndTakesItsOutputBack) {
    TempDir dir;
    const PdfiumFromTheBuild pdfium;
    const auto photo = noisy_png(dir / "photo.png");
    write_file(dir / "notes.txt", noisy_text(400));
    write_file(dir / "data.csv", noisy_text(400));
    const auto subs = subtitles(dir / "subs.srt");
    const auto report = text_pdf(dir / "report.pdf");
    const auto clip = noise(dir / "clip.wav");
    // Taken after all fixtures are written and before the first limit, this list is what the
    // folder must hold again after each case.
    const auto sources = test::file_names_in(dir.path());

    struct Case {
        const char* what;
        std::function<ItemResult()> run;
    };
    const auto convert = [](const fs::path& file, const char* id, FileFamily family) {
        // Captured by copy, because the returned closure runs long after these parameters are
        // gone. The id stays a bare pointer, which is fine for the string literals passed here.
        return [=] { return convert_files({file}, format(id, family), {}); };
    };
    const auto tool = [](const char* id, const fs::path& file) {
        return [=] { return run_tool(id, {file}, ConvertOptions{}, {}); };
    };
    const Case cases[] = {
        {"png", convert(photo, "png", FileFamily::image)},
        {"jpg", convert(photo, "jpg", FileFamily::image)},
        {"tiff", convert(photo, "tiff", FileFamily::image)},
        {"webp", convert(photo, "webp", FileFamily::image)},
        {"bmp", convert(photo, "bmp", FileFamily::image)},
        {"image to pdf", convert(photo, "pdf", FileFamily::document)},
        {"txt", convert(dir / "notes.txt", "txt", FileFamily::document)},
        {"html", convert(dir / "notes.txt", "html", FileFamily::document)},
        {"rtf", convert(dir / "notes.txt", "rtf", FileFamily::document)},
        {"tsv", convert(dir / "data.csv", "tsv", FileFamily::spreadsheet)},
        {"vtt", convert(subs, "vtt", FileFamily::subtitle)},
        {"pdf pages", convert(report, "png", FileFamily::image)},
        {"flac through FFmpeg", convert(clip, "flac", FileFamily::audio)},
        {"zip", convert(photo, "zip", FileFamily::archive)},
        {"tar", convert(photo, "tar", FileFamily::archive)},
        {"tgz", convert(photo, "tgz", FileFamily::archive)},
        {"rotate", tool("rotate", photo)},
        {"strip metadata", tool("stripMetadata", photo)},
        {"split PDF", tool("splitPDF", report)},
        {"extract PDF text", tool("pdfText", report)},
        {"media tool through FFmpeg", tool("normalizeAudio", clip)},
    };
    for (const auto& c : cases) {
        ItemResult result;
        {
            // The limit covers the run alone. It is lifted before the checks, so a test log
            // redirected to a file can still grow when a failure is printed.
            FileSizeLimit full(kRoom);
            result = c.run();
        }
        ASSERT_TRUE(result.failed()) << c.what << " reported " << result.status;
        // Each sentence tells of its own failure only, not of earlier ones.
        EXPECT_LE(files_named(*result.error, dir.path()).size(), 1u) << *result.error;
        EXPECT_EQ(test::file_names_in(dir.path()), sources) << c.what << " left a file behind";
        // The check above does not stop the test, so leftovers are removed here; otherwise one
        // case's stray file would fail every later case too.
        for (const auto& name : test::file_names_in(dir.path())) {
            if (std::find(sources.begin(), sources.end(), name) == sources.end())
                fs::remove(dir / name);
        }
    }
}

TEST(FailedOutputs, ASplitThatFillsTheFolderTakesBackItsPages) {
    TempDir dir;
    const auto report = text_pdf(dir / "report.pdf");
    // Room for the first single-page PDF, not for the second one written after it.
    const auto first = run_tool("splitPDF", {report}, ConvertOptions{}, {});
    ASSERT_FALSE(first.failed()) << *first.error;
    const auto one_page = fs::file_size(dir / "report-page-1.pdf");
    // Both pages go, so that the limited run finds their names free and the final listing shows
    // only what that run left.
    fs::remove(dir / "report-page-1.pdf");
    fs::remove(dir / "report-page-2.pdf");

    ItemResult result;
    {
        FileSizeLimit full(one_page);
        result = run_tool("splitPDF", {report}, ConvertOptions{}, {});
    }
    ASSERT_TRUE(result.failed());
    // Page one could be written in full, yet it is not reported either: the pages of one split
    // stand or fall together.
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace orbel
