/*
 * Starts GTK, runs and ends the main loop, holds the tray, and builds the App over this backend.
 * run_loop() uses host_, so a host must be attached before it is called.
 */
#include "shell/gtk_backend.hpp"

#include <clocale>

#include "shell/app.hpp"
#include "shell/gtk_tray.hpp"
#include "shell/main_thread.hpp"

namespace orbel::shell {

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
    if (loop_)
        g_main_loop_unref(loop_);
}

Result<std::unique_ptr<GtkBackend>> GtkBackend::create() {
    // Reports a missing display as false, where gtk_init() would end the program. It also sets the
    // locale, so the numeric reset has to come after it.
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open the display");
    // GTK takes the user's locale; numbers in files and JSON stay in the C form.
    std::setlocale(LC_NUMERIC, "C");
    return std::unique_ptr<GtkBackend>(new GtkBackend());
}

bool GtkBackend::on_main_thread() const {
    return is_main_thread();
}

void GtkBackend::dispatch(std::function<void()> job) {
    dispatch_to_main(std::move(job));
}

int GtkBackend::run_loop(std::function<void()> ready) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    install_test_hooks(*host_);
    // Queued rather than called, because a g_main_loop_quit() made before g_main_loop_run() would
    // have no effect.
    dispatch(std::move(ready));
    g_main_loop_run(loop_);
    tray_.reset();
    return exit_code_;
}

void GtkBackend::quit(int code) {
    // Another thread posts the same call to the main thread, so the exit code is set there, before
    // the loop is told to end.
    if (!on_main_thread()) {
        dispatch([this, code] { quit(code); });
        return;
    }
    exit_code_ = code;
    if (loop_)
        g_main_loop_quit(loop_);
}

Status GtkBackend::create_tray(const TrayConfig& config) {
    auto tray =
        GtkTray::create(config, [this](const std::string& id) { host_->tray_menu_clicked(id); });
    if (!tray)
        return tray.failure();
    tray_ = std::move(*tray);
    return {};
}

Result<std::unique_ptr<App>> build_app(Context context, AppHooks hooks) {
    auto backend = GtkBackend::create();
    if (!backend)
        return backend.failure();
    return std::make_unique<App>(std::move(*backend), std::move(context), std::move(hooks));
}

}  // namespace orbel::shell
