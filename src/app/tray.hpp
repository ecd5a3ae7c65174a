#pragma once
// The tray icon and its four-entry menu.

#include <string>

#include "domain/result.hpp"
#include "shell/app.hpp"
#include "shell/tray_config.hpp"

namespace orbel {

// Makes the tray icon "orbel-tray" with its menu; an error ends the setup.
Status build_tray(shell::App& app);

// A click on the menu entry `id` ("open", "choose", "pause", "quit").
void on_tray_menu(shell::App& app, const std::string& id);

// The 32 x 32 picture of the tray icon.
shell::Picture tray_picture();

}  // namespace orbel
