// orbel-worker: runs one conversion or tool for the program, under an address-space limit, and
// answers over the socket on descriptor 3. A hostile file can then cost this process, never the
// program that started it.
//
//   orbel-worker --parent PID --address-space BYTES [--spare]

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/recognition/ocr.hpp"
#include "worker/perform_job.hpp"
#include "worker/protocol.hpp"

namespace orbel::worker {
namespace {

constexpr int channel_fd = 3;
constexpr int usage_exit_code = 2;
constexpr int orphan_exit_code = 3;

struct Arguments {
    pid_t parent = 0;
    rlim_t address_space = 0;
    bool spare = false;  // started ahead of its job, with time to prepare
};

// The engine's observers are plain functions: what they write to lives here, set up once.
// Nothing allocates while it holds the channel's lock, so that a refused allocation can take the
// lock to say so on any thread.
std::mutex channel_mutex;
// Held while a frame is written. The crash handler, which cannot wait for the mutex, takes it
// only between two frames and never gives it back: the process is ending.
std::atomic<bool> channel_busy{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::mutex state_mutex;
std::filesystem::path current_file;    // under state_mutex
std::vector<std::string> kept_frames;  // under state_mutex: outputs of the step under way

// Writes a whole frame; allocates nothing, even when the write fails.
void write_frame(std::string_view frame) {
    std::lock_guard lock(channel_mutex);
    while (channel_busy.exchange(true, std::memory_order_acquire)) {
        // Only a crashing process holds it: wait for the end.
    }
    while (!frame.empty()) {
        const ssize_t written = ::send(channel_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        frame.remove_prefix(static_cast<std::size_t>(written));
    }
    channel_busy.store(false, std::memory_order_release);
}

void send(FrameKind kind, std::string_view payload) {
    write_frame(encode_frame(kind, payload));
}

void announce_reservation(const ReservedName& name) {
    send(FrameKind::reserved, encode_reserved(name));
}

// A step may still take back an output it kept (a page of a split that fails later), so the
// program hears of it only once the step has ended.
void note_kept(const ReservedName& name) {
    std::string frame = encode_frame(FrameKind::kept, encode_reserved(name));
    std::lock_guard lock(state_mutex);
    kept_frames.push_back(std::move(frame));
}

// The step under way has ended: what it kept stays, whatever becomes of this process.
void announce_kept() {
    std::vector<std::string> frames;
    {
        std::lock_guard lock(state_mutex);
        frames.swap(kept_frames);
    }
    for (const auto& frame : frames)
        write_frame(frame);
}

void announce_file(const std::filesystem::path& file) {
    announce_kept();
    {
        std::lock_guard lock(state_mutex);
        current_file = file;
    }
    send(FrameKind::working_on, encode_path(file));
}

// Recognition held to its time from outside the engine: when the time is up and the engine has
// not answered (it is still finding lines, where it does not look at its time), the run's answer
// is the engine's own sentence, and the worker ends. The engine gets a moment first to answer
// for itself.
constexpr auto recognition_grace = std::chrono::seconds(5);
std::mutex recognition_mutex;
std::condition_variable recognition_changed;
std::string recognition_sentence;  // empty: no recognition under way
std::chrono::steady_clock::time_point recognition_ends_by;

[[noreturn]] void hold_recognition_to_its_time();

// The watcher starts with the first recognition: a second thread would take the C and C++
// libraries' single-thread fast paths away from every other job (reference counts, stdio locks).
void note_recognition_deadline(const std::string& sentence,
                               std::chrono::steady_clock::time_point ends_by) {
    static std::once_flag watcher_started;
    std::call_once(watcher_started, [] { std::thread(hold_recognition_to_its_time).detach(); });
    {
        std::lock_guard lock(recognition_mutex);
        recognition_sentence = sentence;
        recognition_ends_by = ends_by + recognition_grace;
    }
    recognition_changed.notify_all();
}

[[noreturn]] void hold_recognition_to_its_time() {
    std::unique_lock lock(recognition_mutex);
    while (true) {
        recognition_changed.wait(lock, [] { return !recognition_sentence.empty(); });
        if (recognition_changed.wait_until(lock, recognition_ends_by,
                                           [] { return recognition_sentence.empty(); }))
            continue;
        send(FrameKind::result, encode_result(item_result_failed_str(recognition_sentence)));
        _exit(0);
    }
}

// Tells the program before the failure unwinds (or, in a library that cannot unwind it, ends
// the process), so that a death right after reads as the limit's.
void on_allocation_refused() {
    static constexpr char frame[] = {static_cast<char>(FrameKind::memory_refused), 0, 0, 0, 0};
    write_frame(std::string_view(frame, sizeof frame));
    throw std::bad_alloc();
}

// A library that cannot report a refused allocation crashes instead. When that happens with the
// address space nearly used up, the limit is the likely cause: say so before dying. Only
// async-signal-safe calls from here on.
rlim_t address_space_limit = 0;
alignas(16) char crash_stack[64 * 1024];

std::uint64_t address_space_in_use() {
    char text[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void on_crash(int signal) {
    if (address_space_in_use() >= address_space_limit - address_space_limit / 8 &&
        !channel_busy.exchange(true, std::memory_order_acquire)) {
        static constexpr char frame[] = {static_cast<char>(FrameKind::memory_refused), 0, 0, 0, 0};
        (void)!::send(channel_fd, frame, sizeof frame, MSG_NOSIGNAL);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void watch_for_crashes_at_the_limit(rlim_t limit) {
    if (limit == 0)
        return;
    address_space_limit = limit;
    const stack_t stack{crash_stack, 0, sizeof crash_stack};
    (void)sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = on_crash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGTRAP})
        (void)sigaction(signal, &action, nullptr);
}

// A fresh process would otherwise hand every large buffer back to the system when it is freed
// and fault in new zeroed pages for the next one, where a long-running one has long since
// learnt to keep them: the image pipelines allocate and free such buffers all the time.
void keep_freed_memory_for_reuse() {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

template <class Number>
bool parse_number(std::string_view text, Number& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments out;
    if (argc == 6 && std::string_view(argv[5]) == "--spare") {
        out.spare = true;
        --argc;
    }
    if (argc != 5 || std::string_view(argv[1]) != "--parent" ||
        std::string_view(argv[3]) != "--address-space" || !parse_number(argv[2], out.parent) ||
        !parse_number(argv[4], out.address_space) || out.parent <= 1)
        return std::nullopt;
    return out;
}

// Dies when the thread that started us ends; if it already has, the answer has nobody to read it.
void die_with_parent(pid_t parent) {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(orphan_exit_code);
}

// When memory runs out, the kernel ends a worker (and its FFmpeg, which inherits this) before
// any other program: a run fails, the desktop goes on. Raising the score needs no privilege.
void volunteer_for_the_out_of_memory_killer() {
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!::write(fd, "1000", 4);
    ::close(fd);
}

// A limit the program was started with, lower than ours, stays: it can only be lowered. The soft
// limit is the one in force, whatever room the hard one leaves.
bool limit_address_space(rlim_t& bytes) {
    if (bytes == 0)
        return true;
    rlimit current{};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
        bytes = std::min(bytes, current.rlim_cur);
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

std::optional<WorkerJob> receive_job() {
    FrameReader reader(channel_fd);
    auto frame = reader.next();
    if (!frame || !*frame || (*frame)->kind != FrameKind::job)
        return std::nullopt;
    auto job = decode_job((*frame)->payload);
    if (!job)
        return std::nullopt;
    return std::move(*job);
}

std::filesystem::path file_being_worked_on(const WorkerJob& job) {
    std::lock_guard lock(state_mutex);
    if (!current_file.empty())
        return current_file;
    return job.files.empty() ? std::filesystem::path() : job.files.front();
}

// The run, with a fault turned into what the program makes of a fault in-process.
void run(const WorkerJob& job) {
    try {
        ItemResult result = perform_job(job);
        announce_kept();
        send(FrameKind::result, encode_result(result));
    } catch (const std::bad_alloc&) {
        announce_kept();
        send(FrameKind::result,
             encode_result(item_result_failed(not_enough_memory(file_being_worked_on(job)))));
    } catch (const std::exception& fault) {
        announce_kept();
        send(FrameKind::fault, std::string_view(fault.what()).substr(0, max_fault_payload));
    } catch (...) {
        announce_kept();
        send(FrameKind::fault, "unknown fault");
    }
}

int worker_main(int argc, char** argv) {
    auto arguments = parse_arguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: orbel-worker --parent PID --address-space BYTES [--spare]\n");
        return usage_exit_code;
    }
    die_with_parent(arguments->parent);
    if (!limit_address_space(arguments->address_space)) {
        std::perror("orbel-worker: address-space limit");
        return usage_exit_code;
    }
    watch_for_crashes_at_the_limit(arguments->address_space);
    volunteer_for_the_out_of_memory_killer();
    keep_freed_memory_for_reuse();
    // Children of the engines (FFmpeg) get no way to the program.
    (void)fcntl(channel_fd, F_SETFD, FD_CLOEXEC);
    // A spare waits here for its job: what can be prepared before it comes, is. A worker started
    // for a job prepares only what the job needs, as it goes.
    if (arguments->spare)
        prepare_for_jobs();
    auto job = receive_job();
    if (!job) {
        std::fprintf(stderr, "orbel-worker: no job\n");
        return usage_exit_code;
    }
    observe_output_reservations(announce_reservation);
    observe_kept_outputs(note_kept);
    observe_file_steps(announce_file);
    observe_recognition_deadlines(note_recognition_deadline);
    std::set_new_handler(on_allocation_refused);
    run(*job);
    return 0;
}

}  // namespace
}  // namespace orbel::worker

int main(int argc, char** argv) {
    const int code = orbel::worker::worker_main(argc, argv);
    std::fflush(nullptr);
    // The answer is out: nothing of the engines' libraries needs tearing down.
    _exit(code);
}
