#pragma once
// What the wheel needs to know about the screen: where the pointer is, which monitor it is on,
// and whether a compositor blends transparent windows. Safe from any thread: each
// call uses its own short-lived display connection.

#include <optional>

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

std::optional<ScreenPoint> cursor_position();

// The monitor holding `point` (the smallest such, or the nearest one when it lies between
// monitors); the primary monitor without a point. The whole screen when no monitors are known.
std::optional<ScreenRect> monitor_at(std::optional<ScreenPoint> point);

bool screen_is_composited();

}  // namespace orbel::platform
