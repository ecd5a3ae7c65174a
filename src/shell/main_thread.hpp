#pragma once
// The main thread (the one that turns GLib's default main context, where GTK runs) and the one
// way for other threads to reach it: every GTK call from a worker, the relay thread or the pool
// goes through dispatch_to_main, directly or through run_on_main_thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace orbel::shell {

bool is_main_thread();

// Any thread: runs `job` on the main thread soon, in the order of the calls.
void dispatch_to_main(std::function<void()> job);

// Runs `work` on the main thread and gives back its value: directly on the main thread, else
// waiting until the main loop has run it. Hold no lock the main thread may want meanwhile.
template <class Work>
auto run_on_main_thread(Work work) -> std::invoke_result_t<Work&> {
    using Value = std::invoke_result_t<Work&>;
    if (is_main_thread())
        return work();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Value> value;
    dispatch_to_main([&] {
        Value result = work();
        std::lock_guard lock(mutex);
        value.emplace(std::move(result));
        // Notified under the lock: the waiter may return as soon as it sees the value.
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return value.has_value(); });
    return std::move(*value);
}

}  // namespace orbel::shell
