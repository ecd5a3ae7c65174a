#pragma once
// What the wheel needs to know about the screen: where the pointer is, which monitors there are,
// and whether a compositor blends transparent windows. Safe from any thread: each
// call uses its own short-lived display connection.

#include <cstddef>
#include <optional>
#include <vector>

namespace orbel::platform {

struct ScreenPoint {
    int x = 0;  // physical screen pixels
    int y = 0;
};

struct ScreenRect {
    int x = 0;  // physical pixels
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenMonitors {
    std::vector<ScreenRect> monitors;  // the whole screen when it lists none
    std::optional<std::size_t> primary;
};

std::optional<ScreenPoint> cursor_position();

// The screen's monitors as the desktop arranged them; none without a display.
ScreenMonitors screen_monitors();

bool screen_is_composited();

}  // namespace orbel::platform
