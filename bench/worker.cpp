// Runs through the worker process against the same runs in-process.
//
// The worker's start-up cost is the median of many starts of a trivial job (a conversion of a
// missing file: start, load the libraries, read the job, answer), once with a worker started for
// each run and once with a spare started ahead, as the program keeps one. An image conversion and
// a media conversion are then timed through the worker (with its spare, a moment after the last
// run, as a user's next drop comes) and in-process, alternately; the medians give the worker's
// cost on real work. Goal: a conversion no noticeably slower through the worker (its
// start-up cost, a few tens of milliseconds at most). The peak virtual size of this process after
// the in-process runs shows what the worker's address-space limit must leave room for. PDF text
// is timed too: it is where a second thread in the worker would cost most (qpdf's reference
// counts lose the C++ library's single-thread fast path).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/worker_process.hpp"
#include "domain/ffmpeg.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/image/images.hpp"
#include "engine/tools/run_tool.hpp"
#include "synthetic_pdf.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using orbel::worker::WorkerJob;

namespace {

using orbel::bench::median;
using orbel::bench::seconds;

constexpr int kStarts = 41;
constexpr int kRounds = 5;
// Time for a spare to load its libraries and probe FFmpeg; far less than between two drops.
constexpr auto kSpareReady = std::chrono::milliseconds(1500);

std::string status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0)
            return line.substr(std::string(name).size());
    return "?";
}

orbel::WheelItem conversion(const std::string& id, orbel::FileFamily family) {
    return {id, id, orbel::FileFormat{id, id, family}};
}

void clear_outputs(const fs::path& dir, const fs::path& source) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path() != source)
            fs::remove(entry.path());
}

bool make_sound(const fs::path& path) {
    gchar* ffmpeg = g_find_program_in_path("ffmpeg");
    if (!ffmpeg)
        return false;
    const std::string command = std::string(ffmpeg) +
                                " -v error -y -f lavfi -i sine=frequency=440:duration=120 '" +
                                path.string() + "'";
    g_free(ffmpeg);
    return std::system(command.c_str()) == 0;
}

// A PDF of `pages` pages, each of sixty lines of text.
void write_text_pdf(const fs::path& path, int pages) {
    orbel::bench::write_pdf(path, pages, [](int i) {
        std::string content = "BT /F1 10 Tf 12 TL 72 740 Td";
        for (int line = 0; line < 60; ++line)
            content += " (Line " + std::to_string(line) + " of page " + std::to_string(i + 1) +
                       ": the quick brown fox jumps over the lazy dog) '";
        return content + " ET";
    });
}

orbel::ItemResult run_in_process(const WorkerJob& job) {
    if (job.item.format)
        return orbel::convert_files(job.files, *job.item.format, job.options);
    return orbel::run_tool(job.item.id, job.files, job.options, job.prompt_values);
}

// Alternates in-process and worker runs of `job`; prints both medians.
void compare(const char* what, orbel::shell::Managed<orbel::LiveWorkers>& live,
             const WorkerJob& job, const fs::path& dir) {
    std::vector<double> inside;
    std::vector<double> through;
    for (int round = 0; round < kRounds; ++round) {
        inside.push_back(seconds([&] {
            auto result = run_in_process(job);
            if (result.failed())
                std::fprintf(stderr, "%s failed: %s\n", what, result.error->c_str());
        }));
        clear_outputs(dir, job.files.front());
        std::this_thread::sleep_for(kSpareReady);
        through.push_back(seconds([&] {
            // The program hands the worker its own probe of FFmpeg, as here.
            WorkerJob with_ffmpeg = job;
            with_ffmpeg.ffmpeg = orbel::locate_ffmpeg();
            auto result = orbel::run_in_worker(live, with_ffmpeg);
            if (result.failed())
                std::fprintf(stderr, "%s failed: %s\n", what, result.error->c_str());
        }));
        clear_outputs(dir, job.files.front());
    }
    const double a = median(inside);
    const double b = median(through);
    std::printf("%-28s in-process %8.3f s   worker %8.3f s   (%+.1f %%)\n", what, a, b,
                100.0 * (b - a) / a);
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("orbel-bench-worker-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const orbel::WorkerLaunch launch{fs::path(ORBEL_BINARY_DIR) / orbel::worker_program_name,
                                     orbel::worker_address_space()};
    orbel::shell::Managed<orbel::LiveWorkers> fresh{orbel::LiveWorkers(launch)};
    // This thread lives as long as the bench, as the program's main thread does.
    orbel::shell::Managed<orbel::LiveWorkers>* spared = nullptr;
    orbel::shell::Managed<orbel::LiveWorkers> live{
        orbel::LiveWorkers(launch, [&] { orbel::start_spare_worker(*spared); })};
    spared = &live;
    orbel::start_spare_worker(live);
    std::printf("worker address-space limit: %.1f GiB\n",
                static_cast<double>(orbel::worker_address_space()) / (1ull << 30));

    // 1. Start-up: a job that fails at once.
    const WorkerJob trivial{
        conversion("html", orbel::FileFamily::document), {dir / "missing.txt"}, {}, {}};
    for (auto* workers : {&fresh, &live}) {
        std::vector<double> starts;
        for (int i = 0; i < kStarts; ++i) {
            if (workers == &live)
                std::this_thread::sleep_for(kSpareReady);
            starts.push_back(seconds([&] { (void)orbel::run_in_worker(*workers, trivial); }));
        }
        std::printf("worker start-up, %-16s (median of %d)  %.1f ms\n",
                    workers == &live ? "spare ready" : "started per run", kStarts,
                    1000 * median(starts));
    }

    // 2. An image conversion: a 24-megapixel photo-sized PNG to JPEG.
    orbel::ensure_image_library();
    const fs::path photo = dir / "photo.png";
    auto noise = vips::VImage::gaussnoise(6000, 4000).cast(VIPS_FORMAT_UCHAR);
    noise.bandjoin({noise, noise}).pngsave(photo.c_str());
    compare("image PNG to JPEG (24 MP)", live,
            {conversion("jpg", orbel::FileFamily::image), {photo}, {}, {}}, dir);
    fs::remove(photo);

    // 3. PDF text: qpdf's parse and the text extraction of 3000 pages.
    const fs::path document = dir / "document.pdf";
    write_text_pdf(document, 3000);
    compare("PDF text (3000 pages)", live,
            {{"pdfText", "pdfText", std::nullopt}, {document}, {}, {}}, dir);
    fs::remove(document);

    // 4. A media conversion: two minutes of sound to MP3.
    const fs::path sound = dir / "sound.wav";
    if (make_sound(sound))
        compare("media WAV to MP3 (120 s)", live,
                {conversion("mp3", orbel::FileFamily::audio), {sound}, {}, {}}, dir);
    else
        std::printf("media: skipped, no ffmpeg\n");

    std::printf("peak virtual size in-process: %s\n", status_field("VmPeak:").c_str());
    std::printf("peak resident size in-process: %s\n", status_field("VmHWM:").c_str());
    fs::remove_all(dir);
}
