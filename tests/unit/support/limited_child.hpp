#pragma once
// Runs a piece of a test in a child process under an address-space and a time limit, so that a
// hostile input that would hang or swell fails the test instead of taking the machine down.

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>

namespace orbel::test {

struct ChildLimits {
    // 0 leaves the address space unlimited.
    rlim_t address_space = rlim_t{3} << 30;
    std::chrono::seconds time{60};
};

struct ChildOutcome {
    bool finished = false;  // `body` returned and the child exited
    int signal = 0;         // the signal that ended the child, 0 for none
    bool timed_out = false;
    std::string output;  // what `body` returned, or the exception that left it

    // "finished", "killed by signal 11 (Segmentation fault)", "still running after 60 s"…
    std::string describe() const;
};

// Whether the address-space limit can be set: AddressSanitizer reserves terabytes of shadow memory.
bool address_space_limit_available();

// `body` runs in a forked child; its result comes back through a pipe. An exception that leaves
// `body` is reported in `output` as "exception: {what}" and the child still counts as finished.
ChildOutcome run_limited(const std::function<std::string()>& body, const ChildLimits& limits = {});

}  // namespace orbel::test
