#include "support/limited_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace orbel::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void run_child(const std::function<std::string()>& body, const ChildLimits& limits,
                            int out) {
    if (limits.address_space != 0 && address_space_limit_available()) {
        const rlimit space{limits.address_space, limits.address_space};
        setrlimit(RLIMIT_AS, &space);
    }
    // A second guard beside the parent's clock, should the parent itself be stopped.
    const auto cpu = static_cast<rlim_t>(limits.time.count()) + 5;
    const rlimit processor{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &processor);
    std::string text;
    try {
        text = body();
    } catch (const std::exception& error) {
        text = std::string("exception: ") + error.what();
    } catch (...) {
        text = "exception: unknown";
    }
    write_all(out, text);
    close(out);
    _exit(0);
}

// Reads the child's pipe until it closes or `deadline` passes; false when the time ran out.
bool read_until(int in, std::chrono::steady_clock::time_point deadline, std::string& text) {
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{in, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return polled == 0 ? false : true;
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

bool address_space_limit_available() {
    return !kUnderAddressSanitizer;
}

std::string ChildOutcome::describe() const {
    if (timed_out)
        return "still running when its time ran out";
    if (signal != 0)
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return finished ? "finished" : "ended without an answer";
}

ChildOutcome run_limited(const std::function<std::string()>& body, const ChildLimits& limits) {
    ChildOutcome outcome;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        outcome.output = std::string("pipe: ") + strerror(errno);
        return outcome;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        run_child(body, limits, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        outcome.output = std::string("fork: ") + strerror(errno);
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    if (!read_until(pipe_ends[0], deadline, outcome.output)) {
        outcome.timed_out = true;
        kill(child, SIGKILL);
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && !outcome.timed_out)
        outcome.signal = WTERMSIG(status);
    outcome.finished = !outcome.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

}  // namespace orbel::test
