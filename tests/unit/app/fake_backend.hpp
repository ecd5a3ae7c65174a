#pragma once
// A stand-in for the desktop under the shell: it records windows, scripts sent to pages, dialogs
// and the tray, and runs the jobs handed to the "main thread" when the test pumps them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace orbel::test {

// One event as a page received it.
struct PageEvent {
    std::string window;
    std::string event;
    nlohmann::json payload;
};

class FakeBackend final : public shell::Backend {
  public:
    // --- what the test sets ---------------------------------------------------------------
    // Answer of every file or folder dialog.
    shell::DialogPaths dialog_answer;
    // When set, dialogs go here instead and answer whenever the test calls `done`.
    std::function<void(const shell::DialogOptions&, shell::DialogDone)> dialog_handler;

    // --- what the test reads (lock-free reads are safe after pump() on the test thread) -----
    std::vector<shell::WindowConfig> created;
    std::vector<std::pair<std::string, shell::WindowOp>> ops;
    std::vector<std::pair<std::string, std::string>> scripts;  // window, script
    std::vector<shell::DialogOptions> dialogs;
    std::vector<shell::TrayConfig> trays;
    int quit_code = -1;

    void attach(shell::BackendHost& host) override { host_ = &host; }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    void dispatch(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        queued_.notify_all();
    }

    Status create_window(const shell::WindowConfig& config) override {
        created.push_back(config);
        return {};
    }
    Status apply(const std::string& window, const shell::WindowOp& op) override {
        ops.emplace_back(window, op);
        return {};
    }
    void run_script(const std::string& window, const std::string& script) override {
        scripts.emplace_back(window, script);
    }
    void open_dialog(const shell::DialogOptions& options, shell::DialogDone done) override {
        dialogs.push_back(options);
        if (dialog_handler)
            dialog_handler(options, std::move(done));
        else
            done(dialog_answer);
    }
    shell::DialogPaths run_dialog(const shell::DialogOptions& options) override {
        dialogs.push_back(options);
        return dialog_answer;
    }
    void message_dialog(const std::string&, const std::string&) override {}
    Status create_tray(const shell::TrayConfig& config) override {
        trays.push_back(config);
        return {};
    }
    int run_loop(std::function<void()> ready) override {
        ready();
        return quit_code;
    }
    void quit(int code) override { quit_code = code; }

    shell::BackendHost& host() { return *host_; }

    // Runs the jobs handed to the main thread so far (and those they hand on).
    void pump() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    // Pumps until `done` holds, waiting for jobs from other threads; false after `limit`.
    template <class Done>
    bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::unique_lock lock(mutex_);
            queued_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !jobs_.empty(); });
        }
    }

    // The events delivered to pages, read back from the scripts.
    std::vector<PageEvent> page_events() const {
        std::vector<PageEvent> out;
        const std::string prefix = "window.__orbelDeliver(\"event\",";
        for (const auto& [window, script] : scripts) {
            if (!script.starts_with(prefix))
                continue;
            auto body = script.substr(prefix.size(), script.size() - prefix.size() - 2);
            auto message = nlohmann::json::parse(body);
            out.push_back({window, message["event"], message["payload"]});
        }
        return out;
    }

  private:
    std::thread::id main_ = std::this_thread::get_id();
    shell::BackendHost* host_ = nullptr;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> jobs_;
};

// A shell over the fake backend; `backend` stays valid as long as `app`.
struct FakeShell {
    explicit FakeShell(shell::AppHooks hooks = {}, shell::Context context = {}) {
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        app = std::make_unique<shell::App>(std::move(owned), std::move(context), std::move(hooks));
    }

    // Calls `command` as a page of `window` would and waits for the answer: the result's JSON,
    // or the rejection's text.
    Result<shell::Json> call(const std::string& command,
                             const shell::Json& args = shell::Json::object(),
                             const std::string& window = "main") {
        return post({{"kind", "invoke"}, {"command", command}, {"args", args}}, window);
    }

    Result<shell::Json> post(const shell::Json& message, const std::string& window = "main") {
        auto answer = std::make_shared<std::optional<Result<std::string>>>();
        app->page_message(window, message.dump(),
                          [answer](Result<std::string> reply) { *answer = std::move(reply); });
        if (!backend->pump_until([&] { return answer->has_value(); }))
            return fail("no answer");
        if (!**answer)
            return (*answer)->failure();
        return shell::Json::parse((*answer)->value());
    }

    FakeBackend* backend = nullptr;
    std::unique_ptr<shell::App> app;
};

}  // namespace orbel::test
