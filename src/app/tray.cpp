/*
 * Builds the tray menu and acts on its entries, matching them by id, so the ids in build_tray and
 * on_tray_menu must agree.
 */
#include "app/tray.hpp"

#include "app/app_core.hpp"
#include "app/config.hpp"
#include "app/quitting.hpp"

namespace orbel {

namespace {

void show_main(shell::App& app, bool then_choose) {
    // Without a main window the request is dropped, including the one to choose files.
    auto main = app.window("main");
    if (!main)
        return;
    (void)main->show();
    (void)main->set_focus();
    if (then_choose)
        (void)app.emit_to("main", "choose:files", nullptr);
}

}  // namespace

Status build_tray(shell::App& app) {
    shell::TrayConfig tray;
    tray.id = "orbel-tray";
    tray.icon = tray_picture();
    tray.menu = {
        {"open", "Open Orbel…"},
        {"choose", "Choose Files…"},
        {"pause", "Pause Detection"},
        {"quit", "Quit Orbel"},
    };
    tray.menu_on_left_click = true;
    return app.create_tray(tray, on_tray_menu);
}

void on_tray_menu(shell::App& app, const std::string& id) {
    if (id == "open") {
        show_main(app, false);
    } else if (id == "choose") {
        show_main(app, true);
    } else if (id == "pause") {
        // The lock covers both the switch and the save, so another thread cannot change the
        // settings between them.
        auto core = app.state<AppCore>().lock();
        core->config.paused = !core->config.paused;
        save_config(*core);
    } else if (id == "quit") {
        quit_app(app);
    }
}

}  // namespace orbel
