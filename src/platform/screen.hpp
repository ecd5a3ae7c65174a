#pragma once
// What the wheel needs to know about the screen: where the pointer is, how large the primary
// monitor is, and whether a compositor blends transparent windows. Safe from any thread: each
// call uses its own short-lived display connection.

#include <optional>

namespace orbel::platform {

struct ScreenPoint {
    int x = 0;  // physical screen pixels
    int y = 0;
};

struct ScreenSize {
    int width = 0;  // physical pixels
    int height = 0;
};

std::optional<ScreenPoint> cursor_position();

// The primary monitor's size; the screen's when no monitor is marked primary.
std::optional<ScreenSize> primary_monitor_size();

bool screen_is_composited();

}  // namespace orbel::platform
