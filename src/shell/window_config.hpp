#pragma once
// How a window is built, the operations on a window, and the events the window-event hook sees.

#include <string>
#include <variant>

namespace orbel::shell {

struct WindowConfig {
    std::string label;
    std::string page;  // an embedded page of the front end, e.g. "main.html"
    std::string title;
    int width = 800;  // inner size, logical pixels
    int height = 600;
    bool centered = false;
    bool decorations = true;
    bool transparent = false;  // window and web view
    bool always_on_top = false;
    bool focused = true;  // takes the focus when first shown
    bool skip_taskbar = false;
    bool resizable = true;
    bool visible = true;  // shown at creation
    // The shell takes files dropped on the window and hands their paths to the page
    // (window.orbel.onFileDrop). Off: neither the shell nor the web view takes drops, so the
    // window is free for a drop target of the program's own.
    bool drag_drop_enabled = true;
    // A show waits until the page has loaded (or a few seconds have passed), so the window
    // appears with its page rather than blank while the web process starts.
    bool wait_for_page = false;
    // The first show of the loaded page is done again, as a restore of the window does, so that
    // WebKit draws it even where it would leave that first show blank.
    bool redraw_first_show = false;
    // What the window shows until its page draws, as a CSS colour ("#101014"); empty: the
    // toolkit's own.
    std::string background;
};

namespace window_op {
struct Show {};
struct Hide {};
struct Focus {};
struct Close {};
struct Move {
    int x = 0;  // left and top edge, physical screen pixels (whatever the window's scale)
    int y = 0;
};
struct AlwaysOnTop {
    bool on = true;
};
}  // namespace window_op

using WindowOp = std::variant<window_op::Show, window_op::Hide, window_op::Focus, window_op::Close,
                              window_op::Move, window_op::AlwaysOnTop>;

enum class WindowEventKind { close_requested, destroyed };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::close_requested;
    // For close_requested: set by the hook to keep the window.
    bool prevent_close = false;
};

}  // namespace orbel::shell
