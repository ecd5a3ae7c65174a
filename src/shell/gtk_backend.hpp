#pragma once
// The shell's backend over GTK 3 and WebKitGTK 4.1. Each concern lives in a file of its own:
// gtk_backend.cpp (main loop and threads), gtk_windows.cpp (windows, web views and the bridge),
// gtk_pages.cpp (the embedded pages on the orbel: scheme), gtk_dialogs.cpp, gtk_tray.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace orbel::shell {

// The scheme the embedded pages are served on: orbel://app/main.html.
inline constexpr const char* page_scheme = "orbel";
inline constexpr const char* page_origin = "orbel://app/";

class GtkTray;

class GtkBackend final : public Backend {
  public:
    // Opens the display; fails when there is none.
    static Result<std::unique_ptr<GtkBackend>> create();
    ~GtkBackend() override;

    void attach(BackendHost& host) override { host_ = &host; }
    bool on_main_thread() const override;
    void dispatch(std::function<void()> job) override;

    Status create_window(const WindowConfig& config) override;
    Status apply(const std::string& window, const WindowOp& op) override;
    void run_script(const std::string& window, const std::string& script) override;

    void open_dialog(const DialogOptions& options, DialogDone done) override;
    DialogPaths run_dialog(const DialogOptions& options) override;
    void message_dialog(const std::string& title, const std::string& text) override;

    Status create_tray(const TrayConfig& config) override;

    int run_loop(std::function<void()> ready) override;
    void quit(int code) override;

    // The toolkit window of `label`, for platform code that needs it (a drop target);
    // nullptr when there is none. Main thread.
    GtkWindow* native_window(const std::string& label) const;
    WebKitWebView* native_view(const std::string& label) const;

    // Called by the window's own signal handlers.
    struct Slot;
    BackendHost& host() { return *host_; }
    void forget_window(const std::string& label);

  private:
    GtkBackend();

    BackendHost* host_ = nullptr;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
    std::map<std::string, std::unique_ptr<Slot>> windows_;
    std::unique_ptr<GtkTray> tray_;
};

// One window: the toolkit window and its web view, and what the signal handlers need.
struct GtkBackend::Slot {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string page_uri;
    // Scripts sent before the page finished loading would run in no page at all: they wait here
    // and run, in order, once it has.
    bool page_committed = false;
    bool page_loaded = false;
    std::vector<std::string> waiting_scripts;
    // A show asked for before the page could be shown: it happens once the page has committed
    // and, with WindowConfig::wait_for_page, once it has loaded or the fallback timer has given
    // up on the load (page_waited).
    bool wait_for_page = false;
    bool page_waited = false;
    bool show_waiting = false;
    guint show_fallback = 0;
    // WindowConfig::redraw_first_show: whether that has been done for the page loaded last, and
    // the timer that brings the view back.
    bool redraw_first_show = false;
    bool first_show_redrawn = false;
    guint view_return = 0;
    ~Slot();
};

// gtk_pages.cpp: serves the embedded front end on the page scheme (once per process).
void register_page_scheme(WebKitWebContext* context);
// gtk_windows.cpp: is `uri` one of the program's own pages?
bool is_own_page(const char* uri);
// gtk_window_fill.cpp: the colour the X server fills a realized window with before it draws.
void set_window_fill(GtkWidget* window, const GdkRGBA& colour);
// gtk_test_hooks.cpp: test-only triggers, read from the environment at start.
void install_test_hooks(BackendHost& host);

}  // namespace orbel::shell
