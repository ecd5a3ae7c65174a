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
#include <climits>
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
    // A relative path would be looked up from whatever the working folder is.
    if (!launch.executable.is_absolute())
        return fail("Could not start the work: the program's own folder could not be found.");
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
    bool too_many_outputs = false;
};

// A folder as the engine names it, in a form two spellings of it compare equal in.
std::filesystem::path comparable_folder(const std::filesystem::path& folder) {
    return (folder / "").lexically_normal();
}

// The folders the job's outputs may go to, as the engine chooses them: the chosen output folder,
// or else the folder of each source.
std::vector<std::filesystem::path> output_folders(const worker::WorkerJob& job) {
    if (job.options.output_directory)
        return {comparable_folder(*job.options.output_directory)};
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::path source : job.files) {
        if (source.has_relative_path() && !source.has_filename())
            source = source.parent_path();
        std::filesystem::path folder =
            source.has_relative_path() ? source.parent_path() : std::filesystem::path();
        folders.push_back(comparable_folder(folder.empty() ? "." : folder));
    }
    return folders;
}

// A name the worker may have reserved: one component, in one of the job's output folders.
bool inside(const ReservedName& name, const std::vector<std::filesystem::path>& folders) {
    const std::string& component = name.name.native();
    if (component.empty() || component.size() > NAME_MAX || component == "." || component == ".." ||
        component.find('/') != std::string::npos)
        return false;
    return std::find(folders.begin(), folders.end(), comparable_folder(name.folder)) !=
           folders.end();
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

struct StartedWorker {
    pid_t pid = 0;
    FileDescriptor channel;
};

// The worker of one run, registered with the live workers. However the run ends (an answer, the
// worker's death, a frame it may not send, an exception while reading), the worker is killed with
// all it started, reaped and forgotten, and the outputs it did not finish are taken back.
class RunWorker {
  public:
    RunWorker(shell::Managed<LiveWorkers>& live, StartedWorker worker)
        : live_(live), worker_(std::move(worker)) {}
    ~RunWorker() {
        end_worker(worker_.pid);
        take_back(live_.lock()->remove(worker_.pid));
    }
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    pid_t pid() const { return worker_.pid; }
    int channel() const { return worker_.channel.get(); }

  private:
    shell::Managed<LiveWorkers>& live_;
    StartedWorker worker_;
};

// Reads the worker's frames up to its final one or its end. A failure: the worker broke off in
// the middle of a frame or said what it may not, and the run fails as if it had died.
Status read_answer(const RunWorker& worker, shell::Managed<LiveWorkers>& live,
                   const std::vector<std::filesystem::path>& folders, Answer& answer) {
    std::size_t names = 0;
    // A result lists only outputs the run reserved: each name adds its path, as the result
    // carries it, to what the result may carry.
    std::size_t output_room = 0;
    worker::FrameReader reader(worker.channel(), [&](FrameKind kind) -> std::optional<std::size_t> {
        if (kind == FrameKind::job)
            return std::nullopt;
        auto cap = worker::payload_cap(kind);
        if (cap && kind == FrameKind::result)
            *cap += output_room;
        return cap;
    });
    while (true) {
        auto frame = reader.next();
        if (!frame)
            return frame.failure();
        if (!*frame)
            return {};
        const std::string& payload = (*frame)->payload;
        switch ((*frame)->kind) {
            case FrameKind::reserved: {
                auto name = worker::decode_reserved(payload);
                if (!name || !inside(*name, folders))
                    return fail("The worker reserved a name outside the job's output folders.");
                if (++names > worker::max_run_outputs) {
                    answer.too_many_outputs = true;
                    return fail("The worker reserved too many names.");
                }
                output_room += 4 + path_to_text(name->path()).size();
                live.lock()->note_reserved(worker.pid(), std::move(*name));
                break;
            }
            case FrameKind::kept: {
                auto name = worker::decode_reserved(payload);
                if (!name)
                    return name.failure();
                live.lock()->note_kept(worker.pid(), *name);
                break;
            }
            case FrameKind::working_on:
                answer.working_on = worker::decode_path(payload);
                break;
            case FrameKind::memory_refused:
                answer.memory_refused = true;
                break;
            case FrameKind::result: {
                auto result = worker::decode_result(payload);
                if (!result)
                    return result.failure();
                answer.result = std::move(*result);
                return {};
            }
            case FrameKind::fault:
                answer.fault = payload;
                return {};
            default:
                return fail("The worker's message is of an unknown kind.");
        }
    }
}

ItemResult unfinished(const Answer& answer, const worker::WorkerJob& job) {
    const std::string cause =
        answer.too_many_outputs
            ? "a run makes at most " + std::to_string(worker::max_run_outputs) + " files."
        : answer.memory_refused ? "there is not enough memory."
                                : "the work stopped unexpectedly.";
    std::filesystem::path file = answer.working_on;
    if (file.empty() && !job.files.empty())
        file = job.files.front();
    if (file.empty())
        return item_result_failed("Could not finish the run: " + cause);
    return item_result_failed("Could not finish " + path_to_text(file) + ": " + cause);
}

Failure quitting() {
    return fail("Could not start the work: Orbel is quitting.");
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

bool LiveWorkers::add(pid_t worker) {
    if (quitting_)
        return false;
    workers_[worker];
    return true;
}

void LiveWorkers::note_reserved(pid_t worker, ReservedName output) {
    if (auto entry = workers_.find(worker); entry != workers_.end())
        entry->second.push_back(std::move(output));
}

void LiveWorkers::note_kept(pid_t worker, const ReservedName& output) {
    auto entry = workers_.find(worker);
    if (entry == workers_.end())
        return;
    auto& names = entry->second;
    auto kept = std::find_if(names.begin(), names.end(), [&](const ReservedName& name) {
        return name.device == output.device && name.inode == output.inode &&
               name.name == output.name && name.folder == output.folder;
    });
    if (kept != names.end())
        names.erase(kept);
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

// The spare when it is still there to take the job; otherwise a worker started now. Either is
// registered in the same hold of the lock that found quitting had not begun, so that quitting
// either stops it or this run starts none.
Result<StartedWorker> worker_for_a_run(shell::Managed<LiveWorkers>& live) {
    std::optional<SpareWorker> spare;
    WorkerLaunch launch;
    std::function<void()> replenish;
    {
        auto workers = live.lock();
        if (workers->quitting())
            return quitting();
        spare = workers->take_spare();
        if (spare)
            (void)workers->add(spare->pid);
        launch = workers->launch();
        replenish = workers->replenish();
    }
    if (replenish)
        replenish();
    if (spare) {
        if (::waitpid(spare->pid, nullptr, WNOHANG) == 0)
            return StartedWorker{spare->pid, std::move(spare->channel)};
        end_worker(spare->pid);
        (void)live.lock()->remove(spare->pid);
    }
    auto started = start_connected_worker(launch, false);
    if (!started)
        return started;
    if (!live.lock()->add(started->pid)) {
        end_worker(started->pid);
        return quitting();
    }
    return started;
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
    if (workers->has_spare() || workers->quitting()) {
        end_worker(started->pid);
        return;
    }
    workers->keep_spare({started->pid, std::move(started->channel)});
}

ItemResult run_in_worker(shell::Managed<LiveWorkers>& live, const worker::WorkerJob& job) {
    // 1. A worker holding the other end of a socket for the job and the answer.
    auto started = worker_for_a_run(live);
    if (!started)
        return item_result_failed(std::string(started.error()));

    // 2. The job; a worker that died at once simply leaves no answer. Whatever happens, nothing
    // of the worker outlives this block.
    Answer answer;
    Status read;
    {
        const RunWorker worker(live, std::move(*started));
        if (worker::write_all(worker.channel(),
                              worker::encode_frame(FrameKind::job, worker::encode_job(job))))
            read = read_answer(worker, live, output_folders(job), answer);
    }

    // 3. What it answered, if it could be believed.
    if (read && answer.result)
        return std::move(*answer.result);
    if (read && answer.fault)
        throw WorkerFault(*answer.fault);
    return unfinished(answer, job);
}

void stop_live_workers(shell::Managed<LiveWorkers>& live) {
    {
        auto workers = live.lock();
        workers->begin_quitting();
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
