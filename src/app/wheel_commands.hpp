#pragma once
// The wheel's three commands: turning its page, committing a segment with the mouse, and the
// main window's preview.

#include <cstddef>
#include <cstdint>

#include "shell/app.hpp"

namespace orbel {

// Moves `delta` pages, wrapping around, when there is more than one page; always re-renders.
void wheel_page(shell::App& app, std::int64_t delta);

// Runs the page item at `index` on the selected files and hides the wheel; an index beyond the
// page does nothing.
void wheel_commit(shell::App& app, std::size_t index);

// Opens the wheel at the pointer for the selected files, in the current mode.
void preview_wheel(shell::App& app);

}  // namespace orbel
