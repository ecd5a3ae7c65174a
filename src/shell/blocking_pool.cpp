/*
 * Runs jobs on detached threads that share one State. submit() queues a job and either wakes an
 * idle worker or starts a thread; work() takes jobs until it has idled for keep_alive or the pool
 * stops. One mutex guards the queue and the counters, and the destructor waits for the worker
 * count to reach zero.
 */
#include "shell/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orbel::shell {

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable wake;      // a job arrived, or the pool is stopping
    std::condition_variable finished;  // a worker ended
    std::deque<std::function<void()>> jobs;
    std::chrono::milliseconds keep_alive;
    int workers = 0;
    int idle = 0;
    bool stopping = false;
};

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
    state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    state_->finished.wait(lock, [&] { return state_->workers == 0; });
}

void BlockingPool::spawn_detached(std::function<void()> job,
                                  std::function<void(std::exception_ptr)> on_fault) {
    submit([job = std::move(job), on_fault = std::move(on_fault)] {
        // An exception leaving a thread's function would end the program, so it is caught here;
        // with an empty on_fault it is dropped.
        try {
            job();
        } catch (...) {
            if (on_fault)
                on_fault(std::current_exception());
        }
    });
}

int BlockingPool::worker_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

void BlockingPool::submit(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    // Idle workers each take one job; any job beyond them gets a worker of its own.
    if (static_cast<int>(state_->jobs.size()) > state_->idle) {
        // Counted under the lock before the thread runs, so a destructor that gets the mutex first
        // still waits for it.
        ++state_->workers;
        std::thread(&BlockingPool::work, state_).detach();
    } else {
        state_->wake.notify_one();
    }
}

void BlockingPool::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Tested before stopping, so jobs still queued at destruction are run.
        if (!state->jobs.empty()) {
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // release what the job captured before waiting again
            lock.lock();
            continue;
        }
        if (state->stopping)
            break;
        ++state->idle;
        // The result is the predicate's value, so a job that arrives just as the time runs out is
        // still taken.
        bool woke = state->wake.wait_for(lock, state->keep_alive,
                                         [&] { return !state->jobs.empty() || state->stopping; });
        --state->idle;
        if (!woke)
            break;
    }
    --state->workers;
    state->finished.notify_all();
}

}  // namespace orbel::shell
