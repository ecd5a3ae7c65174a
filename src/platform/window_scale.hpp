#pragma once
// How many physical pixels the desktop gives each of a window's own pixels (GDK_SCALE, or the
// desktop's window scaling setting). Any thread.

#include <functional>
#include <string>

#include "shell/app.hpp"

namespace orbel::platform {

// Calls `changed` on the main thread with the window's current scale, and again whenever it
// changes. Nothing happens when there is no window of that label.
void follow_window_scale(shell::App& app, const std::string& label,
                         std::function<void(int scale)> changed);

}  // namespace orbel::platform
