#pragma once
// Runs a piece of a test in a child process under an address-space and a time limit, so that a
// hostile input that would hang or swell fails the test instead of taking the machine down.
//
// The child is a new run of this test program, filtered to the running test: it runs the test's
// body from its start up to the same run_limited call, runs the piece under the limits, hands its
// result back and stops. So everything the piece needs must be made by the test's own body (files
// in the child's own temporary folder), never handed over in memory. Earlier run_limited calls of
// the test do not run again in the child: they give what they gave in the parent.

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
    std::string log;     // what the child printed (its gtest messages, sanitizer reports)
    long peak_kib = 0;   // the child's largest resident size, when it answered

    // "finished", "killed by signal 11 (Segmentation fault)"…, and when the child did not finish,
    // the end of what it printed.
    std::string describe() const;
};

// Whether the address-space limit can be set: AddressSanitizer reserves terabytes of shadow memory.
bool address_space_limit_available();
// Whether a process's peak memory is its own: AddressSanitizer keeps freed blocks in quarantine,
// so there the peak grows with everything ever allocated.
bool peak_memory_is_own();

// `body` runs in the child; its result comes back through a file. An exception that leaves `body`
// is reported in `output` as "exception: {what}" and the child still counts as finished. Only
// inside a running test; bodies do not nest.
ChildOutcome run_limited(const std::function<std::string()>& body, const ChildLimits& limits = {});

}  // namespace orbel::test
