#pragma once
// The application over the recording backend, with its shared state registered as setup does
// and its settings file in a temporary folder.

#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/commands.hpp"
#include "app/worker_process.hpp"
#include "fake_backend.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel::test {

// The build's worker, under the program's own limit (none under AddressSanitizer, whose shadow
// memory needs terabytes of address space).
inline WorkerLaunch build_worker_launch(std::uint64_t address_space = worker_address_space()) {
    return {binary_dir() / worker_program_name,
            address_space_limit_available() ? address_space : 0};
}

struct AppFixture {
    AppFixture() : shell(hooks()) {
        shell.app->manage(load_app_core(config_path()));
        shell.app->manage(LiveWorkers(build_worker_launch()));
        shell::WindowConfig main;
        main.label = "main";
        main.page = "main.html";
        (void)shell.app->create_window(main);
    }

    static shell::AppHooks hooks() {
        shell::AppHooks out;
        out.dialogs = true;
        out.commands = invoke_dispatch;
        return out;
    }

    std::filesystem::path config_path() const { return dir / "settings" / "config.json"; }

    shell::Managed<AppCore>::Guard core() { return shell.app->state<AppCore>().lock(); }

    // How many times "state:changed" reached the main page so far.
    int reloads() {
        shell.backend->pump();
        int count = 0;
        for (const auto& event : shell.backend->page_events())
            count += event.window == "main" && event.event == "state:changed";
        return count;
    }

    TempDir dir;
    FakeShell shell;
};

}  // namespace orbel::test
