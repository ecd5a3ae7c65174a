#pragma once
// The wheel window as a drop target for file lists: drags passing over it report their screen
// position, their files and a release into the shared DropState. A drop never asks the source to
// delete anything, whatever action the file manager offered.

#include <gtk/gtk.h>

#include <memory>

#include "domain/drop_state.hpp"
#include "domain/result.hpp"
#include "shell/app.hpp"

namespace orbel::platform {

// The action a welcome drag is answered with: copy whenever the source offers it, since a source
// may delete its file after a reported move. A GTK file manager offers only move while Shift is
// held; move is answered then, and the drop still finishes without asking for a delete.
GdkDragAction drop_action_for(GdkDragAction offered);

// Main thread. Makes `widget` (a toplevel window) the drop target.
Status attach_drop_target(GtkWidget* widget, std::shared_ptr<shell::Managed<DropState>> drop_state);

// Main thread. True once the target is in place; false, silently, when there is no window of that
// label; a failure says why the registration did not take.
Result<bool> register_wheel_drop_target(shell::App& app, const std::string& label,
                                        std::shared_ptr<shell::Managed<DropState>> drop_state);

}  // namespace orbel::platform
