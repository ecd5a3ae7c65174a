#pragma once
// The application as the program sees it: windows found by label, events to pages and native
// listeners, shared state by type, the blocking pool, dialogs, the tray and the main thread.
// Platform-free: a Backend carries out what needs the desktop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"
#include "shell/backend.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dialogs.hpp"
#include "shell/invocation.hpp"
#include "shell/managed_state.hpp"
#include "shell/tray_config.hpp"
#include "shell/window_config.hpp"

namespace orbel::shell {

class App;

// What the program is: its names and the windows made at start.
struct Context {
    std::string product_name;
    std::string identifier;  // reverse-domain; names the settings folder
    std::vector<WindowConfig> windows;
};

// A window found by its label. The operations may be called from any thread: on the main thread
// they happen at once and report their outcome; elsewhere they are handed to the main thread and
// report success.
class Window {
  public:
    Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Status show() const { return apply(window_op::Show{}); }
    Status hide() const { return apply(window_op::Hide{}); }
    Status set_focus() const { return apply(window_op::Focus{}); }
    Status close() const { return apply(window_op::Close{}); }
    Status set_position(int x, int y) const { return apply(window_op::Move{x, y}); }
    Status set_always_on_top(bool on) const { return apply(window_op::AlwaysOnTop{on}); }

  private:
    Status apply(const WindowOp& op) const;
    App* app_;
    std::string label_;
};

using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;
using TrayMenuHandler = std::function<void(App&, const std::string& id)>;
using Listener = std::function<void(const Json& payload)>;
using ListenerId = std::uint64_t;

struct AppHooks {
    SetupHook setup;
    CommandHandler commands;
    WindowEventHook window_events;
    bool dialogs = false;  // pages may open the file and folder choosers
};

class App final : public BackendHost {
  public:
    App(std::unique_ptr<Backend> backend, Context context, AppHooks hooks);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return context_; }
    // For platform code that needs the toolkit behind the shell (see gtk_native.hpp).
    Backend& backend() { return *backend_; }

    // Runs the main loop: makes the configured windows, calls the setup hook, and returns the
    // exit code once exit() was called. A failed setup ends the loop with code 101.
    int run();
    // Any thread: ends the main loop with `code`.
    void exit(int code);

    // --- windows -------------------------------------------------------------------------
    // Main thread; from another thread it waits for the main thread to do it.
    Status create_window(const WindowConfig& config);
    std::optional<Window> window(std::string_view label);
    Status apply(const std::string& label, const WindowOp& op);

    // --- events ----------------------------------------------------------------------------
    // Native listeners run on the emitting thread, inside emit().
    ListenerId listen(std::string event, Listener listener);
    void unlisten(ListenerId id);
    // To every native listener and every page that listens to `event`.
    Status emit(std::string_view event, const Json& payload);
    // To the page of one window only, whether or not it listens yet.
    Status emit_to(std::string_view window, std::string_view event, const Json& payload);

    // --- shared state ----------------------------------------------------------------------
    template <class T>
    bool manage(T value) {
        return states_.add<T>(std::make_shared<Managed<T>>(std::move(value)));
    }
    // Registers an object that others hold too.
    template <class T>
    bool manage_shared(std::shared_ptr<Managed<T>> object) {
        return states_.add<T>(std::move(object));
    }
    // The object registered for T; a ShellFault when there is none.
    template <class T>
    Managed<T>& state() {
        return *states_.find<T>(typeid(T).name());
    }
    template <class T>
    std::shared_ptr<Managed<T>> shared_state() {
        return states_.find<T>(typeid(T).name());
    }

    // --- work ------------------------------------------------------------------------------
    BlockingPool& pool() { return pool_; }
    bool on_main_thread() const { return backend_->on_main_thread(); }
    void dispatch(std::function<void()> job) { backend_->dispatch(std::move(job)); }

    // --- dialogs ---------------------------------------------------------------------------
    // Any thread; `done` runs on the main thread.
    void open_dialog(const DialogOptions& options, DialogDone done);
    // Any thread; returns when the dialog closes. Hold no lock while waiting.
    DialogPaths open_dialog_blocking(const DialogOptions& options);
    void message_dialog(std::string title, std::string text);

    // --- tray ------------------------------------------------------------------------------
    // Main thread. `on_menu` runs on the main thread with the id of the clicked entry.
    Status create_tray(const TrayConfig& config, TrayMenuHandler on_menu);

    // --- what the backend reports (main thread) --------------------------------------------
    void page_message(const std::string& window, const std::string& text, PageReply reply) override;
    bool close_requested(const std::string& window) override;
    void window_destroyed(const std::string& window) override;
    void files_dropped(const std::string& window,
                       const std::vector<std::filesystem::path>& paths) override;
    void tray_menu_clicked(const std::string& id) override;

  private:
    void start();
    void invoke(const std::string& window, std::string command, nlohmann::json args,
                PageReply reply);
    void page_dialog(const nlohmann::json& options, PageReply reply);
    void deliver(const std::string& window, std::string script);
    bool has_window(std::string_view label);
    std::vector<std::string> pages_listening_to(std::string_view event);

    std::unique_ptr<Backend> backend_;
    Context context_;
    AppHooks hooks_;
    TrayMenuHandler tray_menu_;
    StateRegistry states_;

    std::mutex windows_mutex_;
    std::set<std::string, std::less<>> windows_;
    // The events each page listens to: broadcasts skip the pages that do not.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> page_listens_;

    std::mutex listeners_mutex_;
    std::map<ListenerId, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
    std::atomic<ListenerId> next_listener_{1};

    // Last member: its destructor waits for running jobs while the rest is still whole.
    BlockingPool pool_;
};

// Builds the application over this platform's backend; fails when the desktop cannot be reached
// (no display).
Result<std::unique_ptr<App>> build_app(Context context, AppHooks hooks);

}  // namespace orbel::shell
