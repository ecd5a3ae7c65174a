#pragma once
// Quitting, whether the user asks from the tray or the session ends (a logout sends SIGTERM): no
// run starts any more, the runs under way stop and take back what they had not finished, and the
// main loop ends.

#include "shell/app.hpp"

namespace orbel {

void quit_app(shell::App& app);

// SIGTERM (the session ending), SIGHUP (its terminal gone) and SIGINT (Ctrl+C) quit as the tray's
// Quit does, on the main loop. Call it on the main thread.
void quit_on_termination_signals(shell::App& app);

}  // namespace orbel
