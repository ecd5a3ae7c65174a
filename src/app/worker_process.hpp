#pragma once
// Conversions and tools run in a worker process (orbel-worker), started by exec in a process
// group of its own, under an address-space limit, dying with the program. The program only reads
// its answer: a hostile file can cost a run, never the program.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "domain/item_result.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/output_names.hpp"
#include "shell/managed_state.hpp"
#include "worker/protocol.hpp"

namespace orbel {

inline constexpr const char* worker_program_name = "orbel-worker";

// How workers are started.
struct WorkerLaunch {
    std::filesystem::path executable;  // absolute
    std::uint64_t address_space = 0;   // bytes; 0 leaves the limit as it is
};

// Half of physical memory, never below 4 GiB: libvips and Tesseract reserve address space for
// every thread they start, far beyond what they touch.
std::uint64_t worker_address_space();

// orbel-worker in the running program's own folder, under worker_address_space().
WorkerLaunch worker_launch_beside_program();

// A worker started ahead of its job: it has loaded its libraries and waits on its socket, so a
// run does not pay for the start.
struct SpareWorker {
    pid_t pid = 0;
    FileDescriptor channel;
};

// The workers alive right now and the output names each has reserved and not yet finished, and
// the spare. Managed state, so that quitting can stop them and take their outputs back.
class LiveWorkers {
  public:
    // `replenish` asks for a new spare once one has been taken (on a thread that lives as long
    // as the program: a worker dies with the thread that started it); none keeps no spare.
    explicit LiveWorkers(WorkerLaunch launch, std::function<void()> replenish = {})
        : launch_(std::move(launch)), replenish_(std::move(replenish)) {}

    const WorkerLaunch& launch() const { return launch_; }
    const std::function<void()>& replenish() const { return replenish_; }
    bool has_spare() const { return spare_.has_value(); }
    void keep_spare(SpareWorker spare) { spare_ = std::move(spare); }
    std::optional<SpareWorker> take_spare();
    // Once quitting has begun no run starts: add() refuses, and no spare is kept.
    void begin_quitting() { quitting_ = true; }
    bool quitting() const { return quitting_; }
    // False once quitting has begun: the caller ends the worker itself.
    bool add(pid_t worker);
    void note_reserved(pid_t worker, ReservedName output);
    // The worker finished this output: it stays, whatever becomes of the worker.
    void note_kept(pid_t worker, const ReservedName& output);
    // Forgets the worker; gives the names it reserved and did not finish.
    std::vector<ReservedName> remove(pid_t worker);
    std::vector<pid_t> workers() const;
    // Every name reserved and not finished.
    std::vector<ReservedName> reserved() const;
    bool empty() const { return workers_.empty(); }

  private:
    WorkerLaunch launch_;
    std::function<void()> replenish_;
    std::optional<SpareWorker> spare_;
    std::map<pid_t, std::vector<ReservedName>> workers_;
    bool quitting_ = false;
};

// A fault the worker's run raised: the program treats it as a fault of its own run.
class WorkerFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the job in a new worker and waits for its answer; blocks the calling thread, which the
// worker dies with, for the whole run. A worker that dies, answers nothing or says what it may not
// (a frame over its cap, a name outside the job's output folders, too many names) fails the run
// with "Could not finish {file}: …"; the outputs it did not finish are taken back, those of the
// files it finished stay. Once quitting has begun, a run fails at once and starts no worker.
ItemResult run_in_worker(shell::Managed<LiveWorkers>& live, const worker::WorkerJob& job);

// Starts a spare worker unless one waits already. Call it on a thread that lives as long as the
// program (the main thread).
void start_spare_worker(shell::Managed<LiveWorkers>& live);

// Refuses new runs, kills every live worker with all it started and takes back their unfinished
// outputs, then gives the runs a moment to finish their own clean-up. For quitting.
void stop_live_workers(shell::Managed<LiveWorkers>& live);

}  // namespace orbel
