#include "support/limited_child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/files/file_descriptor.hpp"
#include "support/test_rerun.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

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

// Tells a child which call of which test it answers, and its folder:
// "{parent pid} {call} {test} {folder}".
constexpr const char* kRoleVariable = "ORBEL_LIMITED_CHILD";
// In the child's folder: what the test's earlier calls gave, the answer, and what it printed.
constexpr const char* kEarlierFile = "earlier";
constexpr const char* kAnswerFile = "answer";
constexpr const char* kLogFile = "log";
// An answer: "+{the child's peak in KiB}\n{what `body` returned}".
constexpr char kAnswered = '+';
// How much of what a child printed its description shows.
constexpr size_t kLogShown = 4000;

struct ChildRole {
    pid_t parent = 0;
    size_t call = 0;
    std::string test;  // "Suite.Name"
    fs::path folder;
    FileDescriptor answer;
};

std::optional<ChildRole> parse_role(const char* text) {
    std::istringstream in(text);
    ChildRole role;
    std::string folder;
    in >> role.parent >> role.call >> role.test >> std::ws;
    if (!in || !std::getline(in, folder))
        return std::nullopt;
    role.folder = folder;
    return role;
}

// Read once, before the tests run. The child dies with its parent, and the programs it starts do
// not take its role for theirs. The answer is opened now, while the child has every right it
// started with: a body may give some up.
std::optional<ChildRole> take_role() {
    const char* text = getenv(kRoleVariable);
    if (text == nullptr)
        return std::nullopt;
    std::optional<ChildRole> role = parse_role(text);
    unsetenv(kRoleVariable);
    if (!role)
        return std::nullopt;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != role->parent)
        _exit(1);
    role->answer = FileDescriptor(
        open((role->folder / kAnswerFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    return role;
}

const std::optional<ChildRole>& child_role() {
    static const std::optional<ChildRole> role = take_role();
    return role;
}

[[maybe_unused]] const bool kRoleTaken = child_role().has_value();

// The outcomes of the running test's run_limited calls so far, in order: their count numbers the
// next call, and a child is told them so that its test takes the parent's path up to its call.
class TestCalls : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo&) override { outcomes.clear(); }

    std::vector<ChildOutcome> outcomes;
};

TestCalls& test_calls() {
    static TestCalls* const calls = [] {
        auto* listener = new TestCalls;
        testing::UnitTest::GetInstance()->listeners().Append(listener);  // which owns it
        return listener;
    }();
    return *calls;
}

[[maybe_unused]] const bool kCallsCounted = (test_calls(), true);

// Each outcome as "{finished} {signal} {timed out} {peak} {output size}\n{output}".
std::string outcomes_to_text(const std::vector<ChildOutcome>& outcomes) {
    std::string text;
    for (const auto& outcome : outcomes) {
        text += std::to_string(outcome.finished) + ' ' + std::to_string(outcome.signal) + ' ' +
                std::to_string(outcome.timed_out) + ' ' + std::to_string(outcome.peak_kib) + ' ' +
                std::to_string(outcome.output.size()) + '\n' + outcome.output;
    }
    return text;
}

std::vector<ChildOutcome> outcomes_from_text(const std::string& text) {
    std::istringstream in(text);
    std::vector<ChildOutcome> outcomes;
    ChildOutcome outcome;
    size_t size = 0;
    while (in >> outcome.finished >> outcome.signal >> outcome.timed_out >> outcome.peak_kib >>
               size &&
           in.get() == '\n') {
        outcome.output.resize(size);
        in.read(outcome.output.data(), static_cast<std::streamsize>(size));
        outcomes.push_back(outcome);
    }
    return outcomes;
}

ChildOutcome earlier_outcome(const ChildRole& role, size_t call) {
    static const std::vector<ChildOutcome> earlier =
        outcomes_from_text(read_file(role.folder / kEarlierFile));
    return call < earlier.size() ? earlier[call] : ChildOutcome{};
}

std::string run_body(const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (...) {
        return "exception: unknown";
    }
}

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

void limit_address_space(rlim_t bytes) {
    if (bytes == 0 || !address_space_limit_available())
        return;
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    space.rlim_cur = std::min(bytes, space.rlim_max);
    setrlimit(RLIMIT_AS, &space);
}

// A second guard beside the parent's clock, should the parent itself be stopped.
void limit_processor_time(std::chrono::seconds time) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto limit = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<rlim_t>(time.count()) + 5;
    const rlimit processor{limit, limit + 1};
    setrlimit(RLIMIT_CPU, &processor);
}

// The largest resident size of this process so far, read without allocating: the body may have
// left no room.
long resident_peak_kib() {
    const FileDescriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[8192];
    const ssize_t size = status.get() < 0 ? -1 : read(status.get(), text, sizeof text - 1);
    if (size <= 0)
        return 0;
    text[size] = '\0';
    const char* line = strstr(text, "VmHWM:");
    return line != nullptr ? strtol(line + 6, nullptr, 10) : 0;
}

// In the child, the call it was started for: `body` under the limits, its result in the answer,
// then the child ends; the rest of the test is the parent's.
[[noreturn]] void answer(const ChildRole& role, const std::function<std::string()>& body,
                         const ChildLimits& limits) {
    limit_address_space(limits.address_space);
    limit_processor_time(limits.time);
    const std::string output = run_body(body);
    write_all(role.answer.get(), kAnswered + std::to_string(resident_peak_kib()) + '\n' + output);
    std::fflush(nullptr);
    _exit(0);
}

std::string tail_of(const fs::path& path, size_t most) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(static_cast<std::streamoff>(size > most ? size - most : 0));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildOutcome outcome_of(const RerunEnd& end, const fs::path& folder) {
    ChildOutcome outcome;
    outcome.timed_out = end.timed_out;
    outcome.log = tail_of(folder / kLogFile, 64 * 1024);
    if (!end.failure.empty()) {
        outcome.output = end.failure;
        return outcome;
    }
    if (WIFSIGNALED(end.status) && !end.timed_out)
        outcome.signal = WTERMSIG(end.status);
    const std::string answer = tail_of(folder / kAnswerFile, std::string::npos);
    const size_t body = answer.find('\n');
    const bool answered = answer.starts_with(kAnswered) && body != std::string::npos;
    if (answered) {
        outcome.peak_kib = std::atol(answer.c_str() + 1);
        outcome.output = answer.substr(body + 1);
    }
    outcome.finished =
        answered && !end.timed_out && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
    return outcome;
}

ChildOutcome run_in_new_child(const std::string& test, size_t call, const ChildLimits& limits) {
    TempDir folder;
    // A body that gives up its privileges must still reach the folders its test made in here.
    fs::permissions(folder.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    write_file(folder / kEarlierFile, outcomes_to_text(test_calls().outcomes));
    const std::string role = std::to_string(getpid()) + ' ' + std::to_string(call) + ' ' + test +
                             ' ' + folder.path().string();
    const RerunEnd end = rerun_test(
        test, {"TMPDIR=" + folder.path().string(), std::string(kRoleVariable) + '=' + role},
        folder / kLogFile, limits.time);
    return outcome_of(end, folder.path());
}

ChildOutcome run_call(size_t call, const std::function<std::string()>& body,
                      const ChildLimits& limits) {
    const testing::TestInfo* const running = testing::UnitTest::GetInstance()->current_test_info();
    if (running == nullptr) {
        ChildOutcome outside;
        outside.output = "run_limited runs only inside a test";
        return outside;
    }
    const std::string test = std::string(running->test_suite_name()) + '.' + running->name();
    const auto& role = child_role();
    if (role && role->test == test) {
        if (call < role->call)
            return earlier_outcome(*role, call);
        answer(*role, body, limits);
    }
    return run_in_new_child(test, call, limits);
}

}  // namespace

bool address_space_limit_available() {
    return !kUnderAddressSanitizer;
}

bool peak_memory_is_own() {
    return !kUnderAddressSanitizer;
}

std::string ChildOutcome::describe() const {
    std::string text = timed_out     ? "still running when its time ran out"
                       : signal != 0 ? "killed by signal " + std::to_string(signal) + " (" +
                                           strsignal(signal) + ")"
                       : finished ? "finished"
                                  : "ended without an answer";
    if (!finished && !log.empty())
        text += "; it printed:\n" + log.substr(log.size() > kLogShown ? log.size() - kLogShown : 0);
    return text;
}

ChildOutcome run_limited(const std::function<std::string()>& body, const ChildLimits& limits) {
    TestCalls& calls = test_calls();
    ChildOutcome outcome = run_call(calls.outcomes.size(), body, limits);
    calls.outcomes.push_back(outcome);
    return outcome;
}

}  // namespace orbel::test
