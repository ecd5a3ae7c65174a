// Sources that are not regular files: a named pipe with a reader's extension must be refused at
// once by every reader, never waited on, and leave no output behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/image/images.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/tools/list.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::PdfiumFromTheBuild;
using test::TempDir;

// Should a reader wait on a pipe after all, this opens and closes its other end again and again,
// so the reader sees the end of the data and the test fails instead of hanging the suite.
class PipeWatchdog {
  public:
    explicit PipeWatchdog(std::vector<fs::path> pipes) : pipes_(std::move(pipes)) {
        thread_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            // The flag is polled every 50 ms, so the destructor waits about that long at most in
            // the ordinary case.
            while (!done_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                    continue;
                // Set once five seconds have passed, whether or not a reader is waiting, so all
                // the work done during a watchdog's life has to fit in that time.
                fired_ = true;
                for (const auto& pipe : pipes_) {
                    // Read-write never blocks on a pipe, and counts as its writer.
                    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        });
    }
    ~PipeWatchdog() {
        // Set before the join, as the thread's loop has no other way to end.
        done_ = true;
        thread_.join();
    }
    bool fired() const { return fired_; }

  private:
    std::vector<fs::path> pipes_;
    // Both flags are atomic because the test's thread and the watchdog's thread share them while
    // the loop runs.
    std::atomic<bool> done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

fs::path make_pipe(const fs::path& path) {
    // Making a pipe does not block; opening one for reading does, until a writer appears. That is
    // the wait these tests look for.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

ItemResult convert_to(const fs::path& file, const char* id, FileFamily family) {
    return convert_files({file}, FileFormat{id, id, family}, {});
}

ItemResult tool(const char* id, const fs::path& file, std::vector<std::string> values = {}) {
    return run_tool(id, {file}, ConvertOptions{}, values);
}

TEST(NonRegularSources, EveryReaderRefusesANamedPipeAtOnceAndWritesNothing) {
    TempDir dir;
    const PdfiumFromTheBuild pdfium;
    const std::vector<fs::path> pipes = {
        make_pipe(dir / "x.png"), make_pipe(dir / "x.txt"),  make_pipe(dir / "x.csv"),
        make_pipe(dir / "x.srt"), make_pipe(dir / "x.docx"), make_pipe(dir / "f.pdf"),
        make_pipe(dir / "x.mp4"), make_pipe(dir / "x.bmp"),
    };
    // The list holds the pipes themselves, so the comparison after each case also notices a source
    // that was removed or renamed.
    const auto before = test::file_names_in(dir.path());
    struct Case {
        const char* what;
        const char* source;
        const char* verb;  // how the failure begins: "Could not read" or "Could not open"
        std::function<ItemResult(const fs::path&)> run;
    };
    // The PDF readers begin with "Could not open", the others with "Could not read"; the rest of
    // the sentence is the same for all.
    const Case cases[] = {
        {"png to jpg", "x.png", "Could not read",
         [](auto& f) { return convert_to(f, "jpg", FileFamily::image); }},
        {"bmp to png", "x.bmp", "Could not read",
         [](auto& f) { return convert_to(f, "png", FileFamily::image); }},
        {"txt to html", "x.txt", "Could not read",
         [](auto& f) { return convert_to(f, "html", FileFamily::document); }},
        {"csv to tsv", "x.csv", "Could not read",
         [](auto& f) { return convert_to(f, "tsv", FileFamily::spreadsheet); }},
        {"srt to vtt", "x.srt", "Could not read",
         [](auto& f) { return convert_to(f, "vtt", FileFamily::subtitle); }},
        {"docx to txt", "x.docx", "Could not read",
         [](auto& f) { return convert_to(f, "txt", FileFamily::document); }},
        {"pdf to png", "f.pdf", "Could not open",
         [](auto& f) { return convert_to(f, "png", FileFamily::image); }},
        {"pdf to txt", "f.pdf", "Could not open",
         [](auto& f) { return convert_to(f, "txt", FileFamily::document); }},
        {"png to pdf", "x.png", "Could not read",
         [](auto& f) { return convert_to(f, "pdf", FileFamily::document); }},
        {"mp4 to wav", "x.mp4", "Could not read",
         [](auto& f) { return convert_to(f, "wav", FileFamily::audio); }},
        {"resize", "x.png", "Could not read", [](auto& f) { return tool("resize", f, {"10"}); }},
        {"recognize text", "x.png", "Could not read", [](auto& f) { return tool("ocr", f); }},
        {"read QR", "x.png", "Could not read", [](auto& f) { return tool("readQR", f); }},
        {"split PDF", "f.pdf", "Could not open", [](auto& f) { return tool("splitPDF", f); }},
        {"snapshots", "x.mp4", "Could not read",
         [](auto& f) { return tool("snapshots", f, {"0"}); }},
        {"trim", "x.mp4", "Could not read",
         [](auto& f) {
             return tool("trimMedia", f, {"0", "1"});
         }},
    };
    // Declared after the folder, so it is destroyed first and its thread has ended before the
    // pipes are deleted.
    PipeWatchdog watchdog(pipes);
    for (const auto& c : cases) {
        const fs::path source = dir / c.source;
        const auto result = c.run(source);
        ASSERT_TRUE(result.failed()) << c.what;
        // The whole sentence is compared, not a part of it, so the refusal must name the full path
        // and give this reason. A reader that waited and then met empty data would fail here with
        // another message.
        EXPECT_EQ(*result.error,
                  std::string(c.verb) + " " + source.string() + ": not a regular file")
            << c.what;
        EXPECT_EQ(test::file_names_in(dir.path()), before) << c.what << " left a file behind";
    }
    // One watchdog spans all the cases, so this tells that some reader waited but not which; the
    // first wrong message above points to it.
    EXPECT_FALSE(watchdog.fired()) << "a reader waited on a named pipe";
}

// Here a pipe is no error: looking at a file's details or asking which tools suit it must skip
// what cannot be read, and still return at once.
TEST(NonRegularSources, DetailsAndTheToolListPassOverANamedPipe) {
    TempDir dir;
    const auto image = make_pipe(dir / "pipe.png");
    const auto pdf = make_pipe(dir / "pipe.pdf");
    PipeWatchdog watchdog({image, pdf});

    EXPECT_FALSE(is_static_image(image));
    // An image extension alone must not bring in the image tools; only "metadata" is left for the
    // pipe.
    const auto items = list_tools({image});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().id, "metadata");

    const auto details = run_tool("metadata", {image, pdf}, ConvertOptions{}, {});
    ASSERT_FALSE(details.failed()) << *details.error;
    // Each pipe adds just its name and a newline, with no details under it, and two more newlines
    // part the two entries.
    EXPECT_EQ(details.text_result, "pipe.png\n\n\npipe.pdf\n");
    EXPECT_FALSE(watchdog.fired()) << "a reader waited on a named pipe";
}

// A folder gets the system's own reason (EISDIR, 21 on Linux) rather than the "not a regular file"
// given for a pipe.
TEST(NonRegularSources, AFolderWithAnImageExtensionIsRefusedByName) {
    TempDir dir;
    fs::create_directory(dir / "album.png");
    const auto loaded = load_image(dir / "album.png");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(),
              "Could not read " + (dir / "album.png").string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace orbel
