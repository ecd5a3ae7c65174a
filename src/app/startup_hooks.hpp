#pragma once
// The start-up steps that belong to the wheel and to drag detection, called by setup_app in its
// order: register their shared state, make the wheel window, start watching for drags.

#include <memory>

#include "domain/result.hpp"
#include "shell/app.hpp"

namespace orbel {

namespace platform {
class InputProbe;
}

// Registers WheelWindow, DragTriggerState and DropState with their initial values.
void register_drag_state(shell::App& app);

// Makes the hidden window "wheel" unless it exists; an error ends the setup.
Status ensure_wheel_window(shell::App& app);

// Starts the sampler and relay threads and the drop target on the wheel window. The threads run
// until the process ends, or until a fault in the handler stops the relay.
void start_drag_watch(shell::App& app);
// The same over another source of input readings than the display.
void start_drag_watch(shell::App& app, std::unique_ptr<platform::InputProbe> probe);

}  // namespace orbel
