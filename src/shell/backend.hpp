#pragma once
// What the shell asks of a platform (windows with web views, the main loop, dialogs, the tray)
// and what a platform reports back. Everything here runs on the main thread unless it says
// otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/result.hpp"
#include "shell/dialogs.hpp"
#include "shell/tray_config.hpp"
#include "shell/window_config.hpp"

namespace orbel::shell {

// The answer to one message of a page: the JSON text of the result, or an error text.
using PageReply = std::function<void(Result<std::string>)>;

class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // A page posted `text` through the bridge; `reply` answers it (on the main thread).
    virtual void page_message(const std::string& window, const std::string& text,
                              PageReply reply) = 0;
    // The user asked to close `window`. Returns true to keep it.
    virtual bool close_requested(const std::string& window) = 0;
    virtual void window_destroyed(const std::string& window) = 0;
    virtual void files_dropped(const std::string& window,
                               const std::vector<std::filesystem::path>& paths) = 0;
    virtual void tray_menu_clicked(const std::string& id) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;

    virtual void attach(BackendHost& host) = 0;

    // Any thread.
    virtual bool on_main_thread() const = 0;
    // Any thread: runs `job` on the main thread soon, in the order of the calls.
    virtual void dispatch(std::function<void()> job) = 0;

    virtual Status create_window(const WindowConfig& config) = 0;
    virtual Status apply(const std::string& window, const WindowOp& op) = 0;
    // Runs a script in the page of `window`; nothing happens when the window is gone.
    virtual void run_script(const std::string& window, const std::string& script) = 0;

    virtual void open_dialog(const DialogOptions& options, DialogDone done) = 0;
    // Shows the dialog and returns when it closes (a nested main loop).
    virtual DialogPaths run_dialog(const DialogOptions& options) = 0;
    virtual void message_dialog(const std::string& title, const std::string& text) = 0;

    virtual Status create_tray(const TrayConfig& config) = 0;

    // Runs the main loop: `ready` is called once the loop runs; returns the exit code given to
    // quit().
    virtual int run_loop(std::function<void()> ready) = 0;
    // Any thread.
    virtual void quit(int code) = 0;
};

}  // namespace orbel::shell
