#pragma once
// Running the tools a benchmark compares, each in a child process, so that every tool's memory is
// measured the same way: the peak resident size of the waited child.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace orbel::bench {

struct RunStats {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = true;
};

// Runs one command to its end; returns its peak resident size in KiB, or -1 on failure.
inline long run_command(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", args[0].c_str());
        return -1;
    }
    return usage.ru_maxrss;
}

// ImageMagick's convert: ORBEL_BENCH_CONVERT when set, else the distribution's own binary rather
// than a wrapper that may come first on PATH.
inline std::string convert_program() {
    if (const char* chosen = std::getenv("ORBEL_BENCH_CONVERT"))
        return chosen;
    return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

}  // namespace orbel::bench
