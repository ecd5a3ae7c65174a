#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/app_core.hpp"
#include "app/commands.hpp"
#include "app/quitting.hpp"
#include "app/startup_hooks.hpp"
#include "app/tray.hpp"
#include "app/worker_process.hpp"
#include "domain/ffmpeg.hpp"
#include "shell/assets.hpp"

namespace orbel {

namespace {

constexpr int fatal_exit_code = 101;
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    // Runs detached on the pool may still be working; nothing of theirs needs tearing down, and
    // static destructors must not run beneath them.
    std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    end_process(fatal_exit_code);
}

// Runs `work` on a thread of its own with an 8 MiB stack and waits for it; false when that
// thread cannot start.
bool run_on_large_stack(std::function<void()> work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        (*static_cast<std::function<void()>*>(data))();
        return nullptr;
    };
    bool started = pthread_create(&thread, &attributes, entry, &work) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

bool usable_folder(const char* text) {
    return text && *text == '/';
}

}  // namespace

std::filesystem::path resolve_config_path(const char* xdg_config_home, const char* home) {
    std::filesystem::path folder;
    if (usable_folder(xdg_config_home))
        folder = xdg_config_home;
    else if (usable_folder(home))
        folder = std::filesystem::path(home) / ".config";
    else
        return "orbel-config.json";
    return folder / std::string(app_identifier) / "config.json";
}

Result<shell::Context> generate_context() {
    shell::WindowConfig main;
    main.label = "main";
    main.page = "main.html";
    main.title = std::string(product_name);
    main.width = 560;
    main.height = 560;
    main.centered = true;
    main.visible = false;
    // The main window appears with its page drawn, in the page's own colours meanwhile.
    main.wait_for_page = true;
    main.redraw_first_show = true;
    main.background = "#101014";
    for (const char* page : {"bridge.js", "main.html"})
        if (!shell::find_asset(page))
            return fail(std::string("the front end lacks ") + page);
    return shell::Context{std::string(product_name), std::string(app_identifier), {main}};
}

void run() {
    shell::AppHooks hooks;
    hooks.dialogs = true;
    hooks.setup = setup_app;
    hooks.commands = invoke_dispatch;
    hooks.window_events = on_window_event;

    std::optional<Result<shell::Context>> context;
    if (!run_on_large_stack([&] { context.emplace(generate_context()); }))
        fatal("unable to create thread with 8MiB stack");
    if (!*context)
        fatal("the generated application context failed during creation: " + context->error());

    auto app = shell::build_app(std::move(context->value()), std::move(hooks));
    if (!app)
        fatal("error while building Orbel: " + app.error());
    end_process((*app)->run());
}

Status setup_app(shell::App& app) {
    auto config_path = resolve_config_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    app.manage(load_app_core(config_path));
    register_drag_state(app);
    app.manage(LiveWorkers(worker_launch_beside_program(), [&app] {
        app.dispatch([&app] { start_spare_worker(app.state<LiveWorkers>()); });
    }));
    start_spare_worker(app.state<LiveWorkers>());
    quit_on_termination_signals(app);
    if (auto wheel = ensure_wheel_window(app); !wheel)
        return wheel;
    if (auto tray = build_tray(app); !tray)
        return tray;
    start_drag_watch(app);
    // The first wheel asks which media targets FFmpeg can make, which takes a child process:
    // learn it now rather than while the user waits for that wheel.
    app.pool().spawn_detached([] { (void)locate_ffmpeg(); }, [](std::exception_ptr) {});
    if (auto main = app.window("main"))
        (void)main->show();
    return {};
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
    if (window.label() != "main" || event.kind != shell::WindowEventKind::close_requested)
        return;
    event.prevent_close = true;
    (void)window.hide();
}

}  // namespace orbel
