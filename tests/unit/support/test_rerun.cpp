#include "support/test_rerun.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "engine/files/file_descriptor.hpp"

extern char** environ;

namespace orbel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Settings that would make the run do more than the one test, or write over this run's report.
constexpr std::string_view kDroppedSettings[] = {
    "GTEST_OUTPUT=", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE="};

std::vector<std::string> arguments_for(const std::string& test) {
    return {program_invocation_name, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests",
            "--gtest_repeat=1", "--gtest_brief=1"};
}

bool replaced(std::string_view entry, const std::vector<std::string>& variables) {
    for (const auto setting : kDroppedSettings) {
        if (entry.starts_with(setting))
            return true;
    }
    for (const std::string_view variable : variables) {
        if (entry.starts_with(variable.substr(0, variable.find('=') + 1)))
            return true;
    }
    return false;
}

std::vector<std::string> environment_with(const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced(*entry, variables))
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// How the run starts: in a process group of its own, with every signal at its default and none
// blocked, reading nothing, its output and errors appended to the log.
class StartSettings {
  public:
    explicit StartSettings(const std::filesystem::path& log) {
        posix_spawnattr_init(&attributes_);
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes_, 0);
        sigset_t signals;
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes_, &signals);
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes_, &signals);
        posix_spawn_file_actions_init(&files_);
        posix_spawn_file_actions_addopen(&files_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files_, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files_, STDOUT_FILENO, STDERR_FILENO);
    }
    ~StartSettings() {
        posix_spawn_file_actions_destroy(&files_);
        posix_spawnattr_destroy(&attributes_);
    }
    StartSettings(const StartSettings&) = delete;
    StartSettings& operator=(const StartSettings&) = delete;

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* files() const { return &files_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t files_;
};

// Waits for the process behind `watch` (a pidfd) to end; false when `deadline` came first.
bool ends_before(int watch, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{watch, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

RerunEnd rerun_test(const std::string& test, const std::vector<std::string>& variables,
                    const std::filesystem::path& log, std::chrono::seconds time) {
    RerunEnd end;
    std::vector<std::string> arguments = arguments_for(test);
    std::vector<std::string> environment = environment_with(variables);
    const StartSettings settings(log);
    const auto deadline = Clock::now() + time;
    pid_t child = 0;
    // /proc/self/exe is this very program, even when its file was replaced since it started.
    const int started =
        posix_spawn(&child, "/proc/self/exe", settings.files(), settings.attributes(),
                    pointers_to(arguments).data(), pointers_to(environment).data());
    if (started != 0) {
        end.failure = std::string("could not start the child: ") + strerror(started);
        return end;
    }
    const FileDescriptor watch(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    if (watch.get() < 0)
        end.failure = std::string("could not watch the child: ") + strerror(errno);
    else
        end.timed_out = !ends_before(watch.get(), deadline);
    // Ends the child at its limit and whatever it started and left running. Until the child is
    // collected, its group's number cannot go to anyone else.
    kill(-child, SIGKILL);
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace orbel::test
