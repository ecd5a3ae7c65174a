#pragma once
// The tray icon: its picture and its menu.

#include <cstdint>
#include <string>
#include <vector>

namespace orbel::shell {

// Straight-alpha RGBA pixels, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct TrayMenuEntry {
    std::string id;  // what the menu handler receives
    std::string text;
};

struct TrayConfig {
    std::string id;
    Picture icon;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = true;
};

}  // namespace orbel::shell
