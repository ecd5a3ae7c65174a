#pragma once
// The input probe over X11, on a display connection of its own. Open it on the main thread, then
// use it from one thread at a time. A drag source that hands its file list only to its drop
// target (Qt's, Dolphin's) is reached by becoming that target for a moment (see X11DropCatcher).

#include <memory>

#include "platform/input_probe.hpp"

namespace orbel::platform {

// nullptr when the display or its XFixes extension cannot be reached.
std::unique_ptr<InputProbe> open_x11_input_probe();

// The modifier bits of an X pointer state: Shift 1, Control 2, Mod1 (Alt) 4.
std::uint32_t modifier_mask_from_x_state(unsigned int state);

}  // namespace orbel::platform
