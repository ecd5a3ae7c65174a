// ZIP against TAR on a folder of many tiny files, and the memory of zipping one large file,
// through create_archive.
//
// A folder of 100,000 one-byte files (the count can be given as the first argument) is archived
// as zip, tar and tgz; each takes the best of three rounds. Goal: the zip within the order of the
// tar (at most 3 × its time), since both walk the same folder and the bytes are few.
//
// A sparse file of 2 GiB (no disk used) is zipped in a child process, whose peak resident size is
// read when it is waited for. Goal: at most 64 MiB, since entries are streamed, whatever a
// file's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive/archive.hpp"
#include "engine/files/file_descriptor.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;
constexpr off_t kLargeFile = off_t{2} << 30;
constexpr long kLargePeakGoalKib = 64 * 1024;

// Writes `files` into a new archive at `output`, through its descriptor as the dispatch does.
orbel::Status archive_to(const std::vector<fs::path>& files, const fs::path& output,
                         const char* format) {
    orbel::FileDescriptor file(
        ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return orbel::fail("could not create " + output.string());
    return orbel::create_archive(files, output, file.get(), format);
}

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
        const auto written = archive_to({folder}, output, format);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!written.ok()) {
            std::fprintf(stderr, "%s failed: %s\n", format, written.error().c_str());
            std::exit(1);
        }
        best = std::min(best, took);
    }
    return best;
}

struct LargeZip {
    double seconds = 0;
    long peak_kib = -1;  // -1: the child failed
};

// Zips a sparse file of kLargeFile bytes in a child process and reads the child's peak memory.
LargeZip zip_large_file(const fs::path& root) {
    const fs::path large = root / "large.bin";
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, static_cast<std::uintmax_t>(kLargeFile));
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const auto written = archive_to({large}, root / "large.zip", "zip");
        if (!written.ok())
            std::fprintf(stderr, "large zip failed: %s\n", written.error().c_str());
        _exit(written.ok() ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    LargeZip result;
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0)
        result.peak_kib = usage.ru_maxrss;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(large);
    fs::remove(root / "large.zip");
    return result;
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
    const LargeZip large = zip_large_file(root);
    std::printf("zip of a 2 GiB sparse file: peak %.1f MiB, %.2f s (goal <= %ld MiB)\n",
                static_cast<double>(large.peak_kib) / 1024, large.seconds,
                kLargePeakGoalKib / 1024);
    fs::remove_all(root);
    const bool large_ok = large.peak_kib >= 0 && large.peak_kib <= kLargePeakGoalKib;
    return zip <= 3 * tar && large_ok ? 0 : 1;
}
