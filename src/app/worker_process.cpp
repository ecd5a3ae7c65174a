#include "app/worker_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/output_names.hpp"

extern char** environ;

namespace orbel {

namespace {

using worker::FrameKind;

constexpr std::uint64_t address_space_floor = 4ull << 30;
constexpr int worker_channel_fd = 3;
// How long quitting waits for the runs of the killed workers to take back the names that were
// still on their way.
constexpr auto clean_up_wait = std::chrono::seconds(2);
constexpr auto clean_up_poll = std::chrono::milliseconds(10);

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// The worker's descriptors: nothing on standard input, the socket as descriptor 3, and none of
// the program's other files.
int describe_descriptors(SpawnActions& actions, int channel) {
    if (int error =
            posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return error;
    if (int error = posix_spawn_file_actions_adddup2(actions.get(), channel, worker_channel_fd))
        return error;
    return posix_spawn_file_actions_addclosefrom_np(actions.get(), worker_channel_fd + 1);
}

// A process group of its own, so that it can be stopped with all it started; default signal
// dispositions and an empty mask whatever the program's threads had.
int describe_process(SpawnAttributes& attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int error = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP |
                                                                   POSIX_SPAWN_SETSIGMASK |
                                                                   POSIX_SPAWN_SETSIGDEF))
        return error;
    if (int error = posix_spawnattr_setpgroup(attributes.get(), 0))
        return error;
    if (int error = posix_spawnattr_setsigmask(attributes.get(), &none))
        return error;
    return posix_spawnattr_setsigdefault(attributes.get(), &all);
}

Result<pid_t> start_worker(const WorkerLaunch& launch, int channel, bool spare) {
    SpawnActions actions;
    SpawnAttributes attributes;
    int error = describe_descriptors(actions, channel);
    if (error == 0)
        error = describe_process(attributes);
    std::vector<std::string> arguments = {launch.executable.string(), "--parent",
                                          std::to_string(::getpid()), "--address-space",
                                          std::to_string(launch.address_space)};
    if (spare)
        arguments.push_back("--spare");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (error == 0)
        error = posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0)
        return fail("Could not start " + path_to_text(launch.executable) + ": " +
                    os_error_text(error));
    return pid;
}

// What the worker said before it ended.
struct Answer {
    std::optional<ItemResult> result;
    std::optional<std::string> fault;
    std::filesystem::path working_on;
    bool memory_refused = false;
};

void read_answer(int channel, pid_t worker, shell::Managed<LiveWorkers>& live, Answer& answer) {
    worker::FrameReader reader(channel);
    while (true) {
        auto frame = reader.next();
        if (!frame || !*frame)
            return;
        const std::string& payload = (*frame)->payload;
        switch ((*frame)->kind) {
            case FrameKind::reserved:
                if (auto name = worker::decode_reserved(payload))
                    live.lock()->note_reserved(worker, std::move(*name));
                break;
            case FrameKind::working_on:
                answer.working_on = worker::decode_path(payload);
                break;
            case FrameKind::memory_refused:
                answer.memory_refused = true;
                break;
            case FrameKind::result:
                if (auto result = worker::decode_result(payload))
                    answer.result = std::move(*result);
                return;
            case FrameKind::fault:
                answer.fault = payload;
                return;
            default:
                return;
        }
    }
}

// Stops the worker with everything it started (FFmpeg), and reaps it.
void end_worker(pid_t worker) {
    (void)::kill(-worker, SIGKILL);
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void take_back(const std::vector<ReservedName>& outputs) {
    for (const auto& output : outputs)
        orbel::take_back(output);
}

ItemResult unfinished(const Answer& answer, const worker::WorkerJob& job) {
    const std::string cause =
        answer.memory_refused ? "there is not enough memory." : "the work stopped unexpectedly.";
    std::filesystem::path file = answer.working_on;
    if (file.empty() && !job.files.empty())
        file = job.files.front();
    if (file.empty())
        return item_result_failed("Could not finish the run: " + cause);
    return item_result_failed("Could not finish " + path_to_text(file) + ": " + cause);
}

}  // namespace

std::uint64_t worker_address_space() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return address_space_floor;
    const std::uint64_t half =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
    return std::max(half, address_space_floor);
}

WorkerLaunch worker_launch_beside_program() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return {program.parent_path() / worker_program_name, worker_address_space()};
}

std::optional<SpareWorker> LiveWorkers::take_spare() {
    std::optional<SpareWorker> spare = std::move(spare_);
    spare_.reset();
    return spare;
}

void LiveWorkers::note_reserved(pid_t worker, ReservedName output) {
    if (auto entry = workers_.find(worker); entry != workers_.end())
        entry->second.push_back(std::move(output));
}

std::vector<ReservedName> LiveWorkers::remove(pid_t worker) {
    std::vector<ReservedName> outputs;
    if (auto entry = workers_.find(worker); entry != workers_.end()) {
        outputs = std::move(entry->second);
        workers_.erase(entry);
    }
    return outputs;
}

std::vector<pid_t> LiveWorkers::workers() const {
    std::vector<pid_t> out;
    for (const auto& entry : workers_)
        out.push_back(entry.first);
    return out;
}

std::vector<ReservedName> LiveWorkers::reserved() const {
    std::vector<ReservedName> out;
    for (const auto& entry : workers_)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

namespace {

struct StartedWorker {
    pid_t pid = 0;
    FileDescriptor channel;
};

Result<StartedWorker> start_connected_worker(const WorkerLaunch& launch, bool spare) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail("Could not start the work: " + os_error_text(errno));
    FileDescriptor channel(ends[0]);
    FileDescriptor worker_end(ends[1]);
    auto worker = start_worker(launch, worker_end.get(), spare);
    if (!worker)
        return worker.failure();
    return StartedWorker{*worker, std::move(channel)};
}

// The spare when it is still there to take the job; otherwise a worker started now.
Result<StartedWorker> worker_for_a_run(shell::Managed<LiveWorkers>& live) {
    auto [spare, launch, replenish] = [&] {
        auto workers = live.lock();
        return std::tuple(workers->take_spare(), workers->launch(), workers->replenish());
    }();
    if (replenish)
        replenish();
    if (spare) {
        if (::waitpid(spare->pid, nullptr, WNOHANG) == 0)
            return StartedWorker{spare->pid, std::move(spare->channel)};
        end_worker(spare->pid);
    }
    return start_connected_worker(launch, false);
}

}  // namespace

void start_spare_worker(shell::Managed<LiveWorkers>& live) {
    const WorkerLaunch launch = live.lock()->launch();
    if (live.lock()->has_spare())
        return;
    auto started = start_connected_worker(launch, true);
    if (!started)
        return;  // the run that needs a worker starts one itself, and says so if it cannot
    auto workers = live.lock();
    if (workers->has_spare()) {
        end_worker(started->pid);
        return;
    }
    workers->keep_spare({started->pid, std::move(started->channel)});
}

ItemResult run_in_worker(shell::Managed<LiveWorkers>& live, const worker::WorkerJob& job) {
    // 1. A worker holding the other end of a socket for the job and the answer.
    auto worker = worker_for_a_run(live);
    if (!worker)
        return item_result_failed(std::string(worker.error()));
    const pid_t pid = worker->pid;
    const int channel = worker->channel.get();
    live.lock()->add(pid);

    // 2. The job; a worker that died at once simply leaves no answer.
    Answer answer;
    if (worker::write_all(channel, worker::encode_frame(FrameKind::job, worker::encode_job(job))))
        read_answer(channel, pid, live, answer);

    // 3. Whatever happened, nothing of the worker outlives the run.
    end_worker(pid);
    const auto reserved = live.lock()->remove(pid);
    if (answer.result)
        return std::move(*answer.result);
    if (answer.fault)
        throw WorkerFault(*answer.fault);
    take_back(reserved);
    return unfinished(answer, job);
}

void stop_live_workers(shell::Managed<LiveWorkers>& live) {
    {
        auto workers = live.lock();
        if (auto spare = workers->take_spare())
            end_worker(spare->pid);
        for (pid_t worker : workers->workers())
            (void)::kill(-worker, SIGKILL);
        take_back(workers->reserved());
    }
    const auto deadline = std::chrono::steady_clock::now() + clean_up_wait;
    while (!live.lock()->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(clean_up_poll);
}

}  // namespace orbel
