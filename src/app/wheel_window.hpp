#pragma once
// The wheel's window: made once, hidden, then only moved, shown and hidden. WheelWindow records
// where it was last placed and whether it was last shown; callers hold its lock.

#include "domain/result.hpp"
#include "domain/wheel_render.hpp"
#include "shell/app.hpp"

namespace orbel {

inline constexpr const char* wheel_window_label = "wheel";

struct WheelWindow {
    double x = 0;  // left edge as last placed, physical screen pixels
    double y = 0;  // top edge
    bool visible = false;
};

// Makes the hidden window "wheel" unless it exists; the shell's build error otherwise.
Status ensure_wheel_window(shell::App& app);

// Centres the wheel on the pointer, inside the primary monitor, and shows it. Nothing happens
// without a wheel window.
void show_wheel_at_cursor(shell::App& app, WheelWindow& wheel_window);

// Hides the wheel window if there is one; `visible` becomes false in every case.
void hide_wheel(shell::App& app, WheelWindow& wheel_window);

// Sends "wheel:render" to the wheel's page only; a failed emission is ignored.
void emit_wheel_render(shell::App& app, const WheelRender& render);

}  // namespace orbel
