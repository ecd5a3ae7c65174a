#pragma once
// The wheel window's outline on screen. The window is cut to the wheel's disc (and the pager below
// it while one shows), for drawing and for input, whether or not a compositor runs.
//
// A web view shows its last picture for a moment when its window is mapped again, and nothing at
// all until it has drawn once. So a show is veiled: the window is mapped cut to a single pixel of
// the hub and its disc appears once the page says the render that follows the show is on screen
// whole. A real wheel is drawn once, veiled, as soon as the page has loaded (the rehearsal), so
// that the first show of a session is as quick as the others. Any thread: the work is done on the
// main thread, in the order of the calls.

#include <cstdint>
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace orbel::platform {

// Told, on the main thread, the number of the show (as given to veil_wheel) whose page has been
// seen on screen whole: the wheel the user sees is the one a drop chooses from. 0: no show is drawn
// any more (the page's process ended).
using WheelDrawn = std::function<void(std::uint64_t show)>;

// Cuts the window `label` to its outline and rehearses its page once,
// veiled, when it has loaded: `send_rehearsal` then sends the page a render to draw unseen. Call
// once after creating the window.
void keep_window_round(shell::App& app, const std::string& label,
                       std::function<void()> send_rehearsal, WheelDrawn drawn);

// Includes the pager's strip in the cut, or leaves it out.
void show_pager_in_shape(shell::App& app, const std::string& label, bool pager);

// Call before showing the window for the show numbered `show`: it stays all but invisible, and
// takes no input, until revealed.
void veil_wheel(shell::App& app, const std::string& label, std::uint64_t show);

// Call after sending the page what to draw: a veiled window shows its disc once the page says it
// shows that render whole, and the show counts as drawn; after a long wait without the page's
// word it shows anyway, not drawn.
void reveal_wheel_when_drawn(shell::App& app, const std::string& label);

}  // namespace orbel::platform
