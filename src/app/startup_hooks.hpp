#pragma once
// The start-up steps that belong to the wheel and to drag detection, called by setup_app in its
// order: register their shared state, make the wheel window, start watching for drags.

#include "domain/result.hpp"
#include "shell/app.hpp"

namespace orbel {

// Registers WheelWindow, DragTriggerState and DropState with their initial values.
void register_drag_state(shell::App& app);

// Makes the hidden window "wheel" unless it exists; an error ends the setup.
Status ensure_wheel_window(shell::App& app);

// Starts the sampler and relay threads and the drop target on the wheel window.
void start_drag_watch(shell::App& app);

}  // namespace orbel
