#pragma once
// The pool for blocking work (item runs). Every job gets a worker at once: when all workers are
// busy another one starts, so runs never queue behind each other. Idle workers linger briefly
// and then end.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace orbel::shell {

class BlockingPool {
  public:
    explicit BlockingPool(std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    // Waits for the jobs that are still running.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Starts `job` now. Its value, or the exception it ended with, reaches whoever awaits the
    // future.
    template <class F>
    auto spawn(F&& job) -> std::future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        submit([task] { (*task)(); });
        return future;
    }

    // Starts `job` now; nobody awaits it. An exception that ends it goes to `on_fault`.
    void spawn_detached(std::function<void()> job,
                        std::function<void(std::exception_ptr)> on_fault);

    // Workers alive right now, busy or idle.
    int worker_count() const;

  private:
    struct State;
    void submit(std::function<void()> job);
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace orbel::shell
