#pragma once
// Starts this test program again for the running test alone and waits for it under a time limit.
// A new program, not a fork: a fork of a process that earlier tests made multithreaded may inherit
// a lock another thread held, or wait on children it never started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orbel::test {

struct RerunEnd {
    std::string failure;  // why it could not be started or watched; empty when it ran
    int status = 0;       // as waitpid reports it
    bool timed_out = false;
};

// Runs the test named `test` ("Suite.Name") in a new run of this program with `variables`
// ("NAME=value") added to its environment and its output appended to `log`. The run has a process
// group of its own; when it ends, or when `time` runs out, the whole group is killed.
RerunEnd rerun_test(const std::string& test, const std::vector<std::string>& variables,
                    const std::filesystem::path& log, std::chrono::seconds time);

}  // namespace orbel::test
