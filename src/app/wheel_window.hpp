#pragma once
// The wheel's window: made once, hidden, then only moved, shown and hidden. WheelWindow records
// where it was last placed and whether it was last shown; callers hold its lock.

#include <cstdint>
#include <optional>

#include "domain/result.hpp"
#include "domain/wheel_geometry.hpp"
#include "domain/wheel_render.hpp"
#include "shell/app.hpp"

namespace orbel {

inline constexpr const char* wheel_window_label = "wheel";

struct WheelWindow {
    double x = 0;  // left edge as last placed, physical screen pixels
    double y = 0;  // top edge
    bool visible = false;
    // Physical pixels per pixel of the wheel's page (the desktop's window scaling), kept by the
    // main thread: the window, its page and so the hit test are this many times larger on screen.
    int scale = 1;
    // The press whose release leaves the wheel open: the click on the main window's preview
    // button, whose button-up the sampler may see only after the wheel has opened.
    std::optional<std::uint64_t> release_kept_open;
    // Counts the shows; the platform reports the last one whose page the user has seen drawn.
    std::uint64_t shows = 0;
    std::uint64_t drawn_show = 0;
};

// Whether the wheel on screen is one the user has seen drawn, so that a drop on it is a choice.
// A wheel whose page never drew (a page still loading, or one whose process has ended) shows at
// most a blank disc: a drop on it runs nothing.
bool wheel_drawn(const WheelWindow& wheel_window);

// Makes the hidden window "wheel" unless it exists; the shell's build error otherwise.
Status ensure_wheel_window(shell::App& app);

// Centres the wheel on the pointer, inside the monitor it is on, and shows it. Nothing happens
// without a wheel window. The page's first visible frame is the one of the render emitted next.
void show_wheel_at_cursor(shell::App& app, WheelWindow& wheel_window);

// Hides the wheel window if there is one; `visible` becomes false in every case.
void hide_wheel(shell::App& app, WheelWindow& wheel_window);

// Where a screen point (physical pixels) falls on the wheel's page, in the page's own pixels.
WheelPoint wheel_point_of(const WheelWindow& wheel_window, double screen_x, double screen_y);

// Sends "wheel:render" to the wheel's page only; a failed emission is ignored. After a show, the
// wheel appears once its page shows this render whole.
void emit_wheel_render(shell::App& app, const WheelRender& render);

}  // namespace orbel
