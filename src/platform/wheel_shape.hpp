#pragma once
// Keeps the wheel window round where no compositor blends its transparent corners: the window is
// cut to the wheel's disc (and the pager below it while one shows). Where a compositor runs, the
// window keeps its full square and real transparency. Any thread.

#include <string>

#include "shell/app.hpp"

namespace orbel::platform {

// Starts following the screen's compositing for the window `label`; call once after creating it.
void keep_window_round(shell::App& app, const std::string& label);

// Includes the pager's strip in the cut, or leaves it out.
void show_pager_in_shape(shell::App& app, const std::string& label, bool pager);

}  // namespace orbel::platform
