#pragma once
// The program's entry and its one-time preparation.

#include <filesystem>
#include <string_view>

#include "domain/result.hpp"
#include "shell/app.hpp"

namespace orbel {

inline constexpr std::string_view product_name = "Orbel";
// Names the settings folder.
inline constexpr std::string_view app_identifier = "app.orbel";

// Builds the application, runs it and ends the process: code 0 on quit, 101 when start-up fails.
[[noreturn]] void run();

// The setup hook: settings, shared state, wheel window, tray, drag detection, main window.
Status setup_app(shell::App& app);

// Closing the main window only hides it; the tray shows it again.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

// The settings file: $XDG_CONFIG_HOME (else ~/.config) / identifier / config.json; the relative
// "orbel-config.json" when neither folder is known. Either argument may be null.
std::filesystem::path resolve_config_path(const char* xdg_config_home, const char* home);

// The application's configuration: names and the main window, which is made hidden.
Result<shell::Context> generate_context();

}  // namespace orbel
