// The shared state of the wheel and of drag detection, registered once at setup.
#include "app/startup_hooks.hpp"
#include "app/wheel_window.hpp"
#include "domain/drag_trigger.hpp"
#include "domain/drop_state.hpp"

namespace orbel {

void register_drag_state(shell::App& app) {
    app.manage(WheelWindow{});
    app.manage(DragTriggerState{});
    app.manage(DropState{});
}

}  // namespace orbel
