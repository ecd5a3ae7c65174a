// Placeholders until drag detection lands; removed then.
#include "app/startup_hooks.hpp"

namespace orbel {

void start_drag_watch(shell::App&) {}

}  // namespace orbel
