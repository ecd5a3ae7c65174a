// Enlarging benchmark: photographs enlarged by the resize tool (Orbel's Lanczos resampler, PNG
// out), by `vips resize` and by ImageMagick, in one run. Prints times, ratios and peak memory.
//
//   bench_enlarge [repetitions] [--large]
//
// --large adds a 1000 × 750 → 16000 case (about 190 million output values; slow for ImageMagick).
// Every tool, Orbel included, runs in a child process, so that its memory is measured the same
// way: the peak resident size of the child (getrusage of the waited child).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "engine/image/images.hpp"
#include "synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using orbel::Image;
using orbel::bench::alpha_mask;
using orbel::bench::convert_program;
using orbel::bench::photograph;
using orbel::bench::run_command;
using orbel::bench::RunStats;

// Fine detail, which enlarging makes show.
constexpr orbel::bench::Texture kFineTexture{23.0, 9.0, 5.0};

struct Case {
    const char* source;  // file name in the sources folder
    int width, height;
    int longest;  // the resize tool's value
};

const Case kCases[] = {
    {"photo-1000.jpg", 1000, 750, 8000},
    {"photo-3000.jpg", 3000, 2000, 4000},
    {"cutout-1000.png", 1000, 750, 8000},
};
const Case kLargeCase = {"photo-1000.jpg", 1000, 750, 16000};

RunStats run_once(const std::vector<std::string>& command) {
    const auto start = std::chrono::steady_clock::now();
    const long peak = run_command(command);
    RunStats stats;
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.peak_kib = peak;
    stats.ok = peak >= 0;
    return stats;
}

void make_sources(const fs::path& dir) {
    orbel::ensure_image_library();
    fs::create_directories(dir);
    photograph(1000, 750, kFineTexture)
        .jpegsave((dir / "photo-1000.jpg").c_str(), Image::option()->set("Q", 90));
    photograph(3000, 2000, kFineTexture)
        .jpegsave((dir / "photo-3000.jpg").c_str(), Image::option()->set("Q", 90));
    Image::bandjoin({photograph(1000, 750, kFineTexture), alpha_mask(1000, 750)})
        .pngsave((dir / "cutout-1000.png").c_str());
}

std::string output_in(const fs::path& out, const Case& c) {
    return (out / fs::path(c.source).stem()).string() + ".png";
}

std::vector<std::string> orbel_command(const std::string& self, const fs::path& source,
                                       const fs::path& out, const Case& c) {
    return {self, "--orbel", std::to_string(c.longest), out.string(), source.string()};
}

std::vector<std::string> vips_command(const fs::path& source, const fs::path& out, const Case& c) {
    const double scale = static_cast<double>(c.longest) / std::max(c.width, c.height);
    // PNG at zlib level 4 like Orbel's. A JPEG source gives an RGB PNG here, RGBA in Orbel.
    return {"vips",
            "resize",
            source.string(),
            output_in(out, c) + "[compression=4]",
            std::to_string(scale),
            "--kernel",
            "lanczos3"};
}

std::vector<std::string> magick_command(const std::string& convert, const fs::path& source,
                                        const fs::path& out, const Case& c) {
    const std::string box = std::to_string(c.longest) + "x" + std::to_string(c.longest);
    return {convert,
            source.string(),
            "-filter",
            "Lanczos",
            "-resize",
            box,
            "PNG32:" + output_in(out, c)};
}

// The child's side: the resize tool on one file.
int run_orbel(uint32_t longest, const fs::path& out, const fs::path& source) {
    const auto result = orbel::resize_images({source}, longest, out);
    if (result.failed()) {
        std::fprintf(stderr, "%s\n", result.error->c_str());
        return 1;
    }
    return 0;
}

// Fastest time of the repetitions, highest peak.
RunStats best_of(int repetitions, const fs::path& out, const std::vector<std::string>& command) {
    RunStats best;
    for (int i = 0; i < repetitions; ++i) {
        fs::remove_all(out);
        fs::create_directories(out);
        const RunStats stats = run_once(command);
        if (i == 0 || stats.seconds < best.seconds)
            best.seconds = stats.seconds;
        best.peak_kib = std::max(best.peak_kib, stats.peak_kib);
        best.ok = best.ok && stats.ok;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--orbel")
        return run_orbel(static_cast<uint32_t>(std::stoul(argv[2])), argv[3], argv[4]);
    if (argc == 3 && std::string(argv[1]) == "--generate") {
        make_sources(argv[2]);
        return 0;
    }

    int repetitions = 1;
    bool large = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--large")
            large = true;
        else
            repetitions = std::max(1, std::atoi(argv[i]));
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string convert = convert_program();
    const fs::path root =
        fs::temp_directory_path() / ("orbel-bench-enlarge-" + std::to_string(getpid()));
    // Generated by a child: a child's peak memory starts from its parent's size, so this
    // process stays small and every measured command starts from the same floor.
    if (run_command({self, "--generate", (root / "sources").string()}) < 0)
        return 1;

    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    if (large)
        cases.push_back(kLargeCase);
    std::printf("%-28s %8s %8s %8s %10s %10s %10s %10s\n", "enlarge", "orbel s", "vips s",
                "magick s", "orbel/vips", "orbel MiB", "vips MiB", "magick MiB");
    bool all_ok = true;
    for (const Case& c : cases) {
        const fs::path source = root / "sources" / c.source;
        const RunStats ours =
            best_of(repetitions, root / "orbel", orbel_command(self, source, root / "orbel", c));
        const RunStats vips =
            best_of(repetitions, root / "vips", vips_command(source, root / "vips", c));
        const RunStats magick = best_of(repetitions, root / "magick",
                                        magick_command(convert, source, root / "magick", c));
        all_ok = all_ok && ours.ok && vips.ok && magick.ok;
        const std::string label = std::string(c.source) + " " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + " -> " + std::to_string(c.longest);
        std::printf("%-28s %8.2f %8.2f %8.2f %10.2f %10.0f %10.0f %10.0f\n", label.c_str(),
                    ours.seconds, vips.seconds, magick.seconds, ours.seconds / vips.seconds,
                    ours.peak_kib / 1024.0, vips.peak_kib / 1024.0, magick.peak_kib / 1024.0);
    }
    std::printf("\nGoals: orbel/vips <= 1.2, orbel MiB <= 2 x vips MiB.\n");
    fs::remove_all(root);
    return all_ok ? 0 : 1;
}
