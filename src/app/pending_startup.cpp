// Placeholders until the wheel and drag detection land; removed then.
#include "app/startup_hooks.hpp"

namespace orbel {

void register_drag_state(shell::App&) {}

Status ensure_wheel_window(shell::App&) {
    return {};
}

void start_drag_watch(shell::App&) {}

}  // namespace orbel
