// Placeholders until the drag state and drag detection land; removed then.
#include "app/startup_hooks.hpp"

namespace orbel {

void register_drag_state(shell::App&) {}

void start_drag_watch(shell::App&) {}

}  // namespace orbel
