// ZIP against TAR on a folder of many tiny files, through create_archive.
//
// A folder of 100,000 one-byte files (the count can be given as the first argument) is archived
// as zip, tar and tgz; each takes the best of three rounds. Goal: the zip within the order of the
// tar (at most 3 × its time), since both walk the same folder and the bytes are few.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/archive/archive.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;

void make_folder(const fs::path& folder, long count) {
    // A few hundred files a sub-folder, as a real tree of small files would hold them.
    for (long i = 0; i < count; ++i) {
        const fs::path sub = folder / ("d" + std::to_string(i / 500));
        if (i % 500 == 0)
            fs::create_directories(sub);
        std::ofstream(sub / ("f" + std::to_string(i) + ".txt")) << static_cast<char>('a' + i % 26);
    }
}

double best_seconds(const fs::path& folder, const fs::path& output, const char* format) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove(output);
        const auto start = Clock::now();
        const auto written = orbel::create_archive({folder}, output, format);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!written.ok()) {
            std::fprintf(stderr, "%s failed: %s\n", format, written.error().c_str());
            std::exit(1);
        }
        best = std::min(best, took);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const fs::path root =
        fs::temp_directory_path() / ("orbel-bench-archive-" + std::to_string(::getpid()));
    const fs::path folder = root / "Small";
    make_folder(folder, count);

    const double tar = best_seconds(folder, root / "out.tar", "tar");
    const double tgz = best_seconds(folder, root / "out.tgz", "tgz");
    const double zip = best_seconds(folder, root / "out.zip", "zip");
    std::printf(
        "%ld one-byte files: tar %.2f s, tgz %.2f s, zip %.2f s (zip/tar %.2f, goal <= 3)\n", count,
        tar, tgz, zip, zip / tar);
    fs::remove_all(root);
    return zip <= 3 * tar ? 0 : 1;
}
