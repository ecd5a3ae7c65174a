// Media conversions and text recognition against the same work done by the command-line tools.
//
// Each conversion runs through convert_media and, alternately, as the identical FFmpeg commands
// started directly on file names; the median of each gives orbel's overhead. A two-minute 720p
// video becomes a GIF by the former single run (one filter graph that made the palette and used
// it) and by the two runs of today, with the peak memory of each. A rendered page is recognised
// through recognize_text and by the tesseract command line, then twice at once against twice in
// sequence. Goals: overhead under 5 % of FFmpeg's time, OCR within 1.1 × the command line, and two
// overlapping recognitions no slower than two in a row.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "domain/ffmpeg.hpp"
#include "engine/files/output_names.hpp"
#include "engine/image/images.hpp"
#include "engine/media/media.hpp"
#include "engine/media/source_guard.hpp"
#include "engine/recognition/ocr.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

using orbel::bench::median;
using orbel::bench::seconds;

// Each round times both sides once, so every median below is taken over five times.
constexpr int kRounds = 5;

// The full path of a program found on PATH, or an empty string when there is none. GLib allocates
// the result, so it is copied before being freed; g_free accepts null.
std::string program(const char* name) {
    gchar* found = g_find_program_in_path(name);
    std::string path = found != nullptr ? found : "";
    g_free(found);
    return path;
}

// Runs a command to its end and tells whether it exited with 0. No search flag is given, so the
// first item must be a path, not a bare name: that is why callers go through program() or
// locate_ffmpeg(). Output is discarded, so that drawing on a terminal doesn't enter the times.
bool run(const std::vector<std::string>& command) {
    // The pointers refer to the strings in `command`, which outlive the call because it waits for
    // the child. The list must end with a null pointer.
    std::vector<const char*> argv;
    for (const auto& arg : command)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    gint status = 0;
    // Two separate checks: g_spawn_sync succeeds as soon as the child could be started and waited
    // for, even if it then failed, so its wait status has to be examined as well.
    return g_spawn_sync(
               nullptr, const_cast<gchar**>(argv.data()), nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
               nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// Ends the program at the first failure, without returning to main, because a time measured over a
// failed step would distort the median.
void require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_media: %s failed\n", what.c_str());
        std::exit(1);
    }
}

struct Fixtures {
    fs::path clip;
    fs::path tone;
    fs::path page;
};

Fixtures make_fixtures(const fs::path& dir, const std::string& ffmpeg) {
    Fixtures f{dir / "clip.mp4", dir / "tone.wav", dir / "page.png"};
    // FFmpeg generates picture and sound itself, so no sample files are needed. testsrc gives RGB
    // frames, hence the explicit yuv420p, the usual layout of H.264 video.
    require(run({ffmpeg, "-hide_banner", "-loglevel", "error",
                 "-f",   "lavfi",        "-i",        "testsrc=size=640x360:rate=25:duration=5",
                 "-f",   "lavfi",        "-i",        "sine=frequency=440:duration=5",
                 "-c:v", "libx264",      "-pix_fmt",  "yuv420p",
                 "-c:a", "aac",          "-shortest", f.clip.string()}),
            "making the clip");
    require(run({ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=30", f.tone.string()}),
            "making the tone");

    orbel::ensure_image_library();
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "The quick brown fox jumps over the lazy dog while the wheel turns.\n";
    // At 300 dpi, a usual scanning resolution, 11-point letters are large enough for recognition.
    // The result is a mask with the ink at 255 on a background of 0.
    const auto ink = vips::VImage::text(
        text.c_str(), vips::VImage::option()->set("font", "DejaVu Sans 11")->set("dpi", 300));
    // Subtracting from 255 makes the text dark on white, like a printed page. libvips arithmetic
    // yields floating-point pixels, so they are cast back to bytes before saving.
    const auto page = (255 - ink).cast(VIPS_FORMAT_UCHAR);
    // The text is placed 150 pixels in and each side grows by 300, which leaves a white margin of
    // 150 pixels, half an inch, all round.
    page.embed(150, 150, page.width() + 300, page.height() + 300,
               vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE))
        .pngsave(f.page.c_str());
    return f;
}

// The commands convert_media runs, on file names instead of inherited descriptors.
std::vector<std::vector<std::string>> by_name(const fs::path& source, const fs::path& output,
                                              const fs::path& palette, const std::string& ffmpeg) {
    // The 0.85 and the true must equal those passed in convert_through_orbel, or the two sides
    // would be doing different work.
    const auto plan =
        orbel::conversion_runs(source, output, 0.85, true, orbel::frame_pixel_limit());
    require(plan.ok(), "building the arguments");
    // Pairs each descriptor name that the plan uses with the file that takes its place when FFmpeg
    // is started by hand.
    const std::pair<std::string, std::string> names[] = {
        {orbel::descriptor_name(orbel::kSourceDescriptor), source.string()},
        {orbel::descriptor_name(orbel::kOutputDescriptor), output.string()},
        {orbel::descriptor_name(orbel::kPaletteDescriptor), palette.string()},
    };
    std::vector<std::vector<std::string>> commands;
    for (const auto& args : plan->runs) {
        // The plan holds only arguments, so the program goes first.
        std::vector<std::string> command{ffmpeg};
        for (const auto& arg : args) {
            command.push_back(arg);
            for (const auto& [name, path] : names) {
                // Only an argument equal to the whole name is replaced. The comparison uses the
                // original `arg`, so a path already put in is not matched again.
                if (arg == name)
                    command.back() = path;
            }
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

// All of this is timed: reserving the name and keeping the file are part of what Orbel adds to
// FFmpeg's own work.
void convert_through_orbel(const fs::path& source, const fs::path& output) {
    // Frees the name used by the previous round, so that every round asks for the same one.
    fs::remove(output);
    // The extension is passed without its dot: ours.mp4 gives "ours" and "mp4". An output with no
    // extension would make substr throw.
    auto reserved = orbel::create_unique_output(output.parent_path(), output.stem().string(), "",
                                                output.extension().string().substr(1));
    require(reserved.ok(), "reserving the output");
    require(orbel::convert_media(source, *reserved, 0.85, true).ok(), "convert_media");
    require(reserved->keep().ok(), "keeping the output");
}

void bench_conversions(const Fixtures& f, const fs::path& dir, const std::string& ffmpeg) {
    struct Target {
        // Points into the fixtures, which the caller keeps alive for the whole function.
        const fs::path* source;
        const char* extension;
    };
    const Target targets[] = {{&f.clip, "mp4"}, {&f.clip, "webm"}, {&f.clip, "gif"},
                              {&f.clip, "mp3"}, {&f.tone, "mp3"},  {&f.tone, "m4a"},
                              {&f.tone, "ogg"}, {&f.tone, "flac"}, {&f.tone, "wav"}};
    std::printf("%-16s %10s %10s %9s\n", "conversion", "ffmpeg ms", "orbel ms", "overhead");
    // Starts far below any real figure, because an overhead can be negative when Orbel's median is
    // the faster one.
    double worst = -1e9;
    for (const auto& t : targets) {
        const fs::path ours = dir / (std::string("ours.") + t.extension);
        const fs::path hand = dir / (std::string("hand.") + t.extension);
        // Built once, outside the timed part, so the hand-run side is charged for FFmpeg alone.
        const auto commands = by_name(*t.source, hand, dir / "palette.png", ffmpeg);

        std::vector<double> ffmpeg_times, orbel_times;
        // The two sides alternate within a round, so that a change in processor speed or a warming
        // file cache affects both alike.
        for (int round = 0; round < kRounds; ++round) {
            ffmpeg_times.push_back(seconds([&] {
                // A GIF takes two commands. They run in order, since the second reads the palette
                // the first one wrote, and their times add up.
                for (const auto& command : commands)
                    require(run(command), "ffmpeg");
            }));
            orbel_times.push_back(seconds([&] { convert_through_orbel(*t.source, ours); }));
        }
        const double by_hand = median(ffmpeg_times);
        const double by_orbel = median(orbel_times);
        // With 200 ms by hand and 206 ms through Orbel, this gives 3.0 %.
        const double overhead = (by_orbel - by_hand) / by_hand * 100.0;
        worst = std::max(worst, overhead);
        const std::string name = t.source->extension().string().substr(1) + " → " + t.extension;
        // Two more than the heading's 16, because printf pads by bytes and the arrow takes three
        // bytes in UTF-8 for one column.
        std::printf("%-18s %10.1f %10.1f %8.1f%%\n", name.c_str(), by_hand * 1000, by_orbel * 1000,
                    overhead);
    }
    std::printf("largest overhead: %.1f%% (goal: under 5%%)\n\n", worst);
}

// Peak memory and time of a long video made into a GIF, by the former single run and by today's
// two runs (the larger peak of the two).
void bench_long_gif(const fs::path& dir, const std::string& ffmpeg) {
    const fs::path video = dir / "long.mp4";
    // 3600 frames. The ultrafast preset only shortens the preparation, which is not measured.
    require(run({ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=1280x720:rate=30:duration=120", "-c:v", "libx264", "-preset",
                 "ultrafast", "-pix_fmt", "yuv420p", video.string()}),
            "making the long video");
    // palettegen gives its palette only after the last frame, so the other branch of the split has
    // to hold every scaled frame until then: 120 s at 12 frames a second is 1440 frames of 480 ×
    // 270. That waiting is what this run's peak shows.
    const std::vector<std::string> single_run = {
        ffmpeg,
        "-hide_banner",
        "-loglevel",
        "error",
        "-nostdin",
        "-y",
        "-i",
        video.string(),
        "-vf",
        "fps=12,scale=480:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse",
        (dir / "before.gif").string()};
    long before_peak = 0;
    // The shared run_command is used here instead of run(), because it returns the child's peak
    // memory; the lambda stores it while seconds() returns the time.
    const double before_time =
        seconds([&] { before_peak = orbel::bench::run_command(single_run); });
    long after_peak = 0;
    const double after_time = seconds([&] {
        // The runs follow one another and are never in memory together, so the larger peak counts,
        // not the sum.
        for (const auto& command : by_name(video, dir / "after.gif", dir / "palette.png", ffmpeg))
            after_peak = std::max(after_peak, orbel::bench::run_command(command));
    });
    require(before_peak > 0 && after_peak > 0, "the GIF runs");
    std::printf(
        "2-minute 720p video → GIF: one run %.0f MiB in %.1f s, two runs %.0f MiB in %.1f s\n\n",
        before_peak / 1024.0, before_time, after_peak / 1024.0, after_time);
}

void bench_ocr(const Fixtures& f) {
    const std::string tesseract = program("tesseract");
    require(!tesseract.empty(), "finding tesseract");
    std::vector<double> cli_times, orbel_times;
    for (int round = 0; round < kRounds; ++round) {
        // The same page and language each round, with "-" sending the text to standard output, so
        // no result file is written.
        cli_times.push_back(seconds([&] {
            require(run({tesseract, f.page.string(), "-", "-l", "eng"}), "tesseract");
        }));
        orbel_times.push_back(
            seconds([&] { require(orbel::recognize_text(f.page).ok(), "recognize_text"); }));
    }
    const double cli = median(cli_times);
    const double ours = median(orbel_times);
    std::printf(
        "OCR of one page: tesseract %.0f ms, orbel %.0f ms, ratio %.2f (goal: at most 1.10)\n",
        cli * 1000, ours * 1000, ours / cli);

    std::vector<double> sequential, overlapping;
    for (int round = 0; round < kRounds; ++round) {
        sequential.push_back(seconds([&] {
            require(orbel::recognize_text(f.page).ok(), "recognize_text");
            require(orbel::recognize_text(f.page).ok(), "recognize_text");
        }));
        overlapping.push_back(seconds([&] {
            // One recognition runs on a second thread while this one does the other. The join is
            // inside the timed part, so the time lasts until the later of the two ends.
            std::thread other(
                [&] { require(orbel::recognize_text(f.page).ok(), "recognize_text"); });
            require(orbel::recognize_text(f.page).ok(), "recognize_text");
            other.join();
        }));
    }
    const double seq = median(sequential);
    const double par = median(overlapping);
    // Below 1 means that overlapping helps: 400 ms in sequence and 260 ms at once give 0.65.
    std::printf(
        "two pages: in sequence %.0f ms, at once %.0f ms, ratio %.2f (goal: at most 1.00)\n",
        seq * 1000, par * 1000, par / seq);
}

}  // namespace

int main() {
    const auto located = orbel::locate_ffmpeg();
    // Must come before located->path is read below, as must the null check before the folder's
    // name becomes a path.
    require(located.has_value(), "finding FFmpeg");
    gchar* raw_dir = g_dir_make_tmp("orbel-bench-XXXXXX", nullptr);
    require(raw_dir != nullptr, "making a temporary folder");
    const fs::path dir = raw_dir;
    g_free(raw_dir);

    // The fixtures come first, since the conversions and the recognition read them; the long GIF
    // makes its own video.
    const Fixtures fixtures = make_fixtures(dir, located->path);
    bench_conversions(fixtures, dir, located->path);
    bench_long_gif(dir, located->path);
    bench_ocr(fixtures);

    // With an error code, a failed clean-up neither throws nor changes the result. Missed goals
    // don't change it either: they are only printed.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
