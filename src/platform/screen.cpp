/*
 * Answers questions about the pointer, monitors and compositor by asking the X server afresh each
 * time. Each query opens a display connection that its handle closes on every return path, so no
 * state is kept between calls. Without a display the answers are empty or false.
 */
#include "platform/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>
#include <vector>

namespace orbel::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open_display() {
    return DisplayHandle(XOpenDisplay(nullptr));
}

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

}  // namespace

std::optional<ScreenPoint> cursor_position() {
    DisplayHandle display = open_display();
    if (!display)
        return std::nullopt;
    Window root_return = 0;
    Window child_return = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    // The query also fails when the pointer is on another X screen than this root window, so no
    // position is given then.
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child_return,
                       &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return ScreenPoint{root_x, root_y};
}

ScreenMonitors screen_monitors() {
    ScreenMonitors found;
    DisplayHandle display = open_display();
    if (!display)
        return found;
    Display* dpy = display.get();
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) {
        int count = 0;
        // True asks for active monitors only. The list may be null, which the loop condition
        // checks.
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(
            XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count));
        for (int i = 0; list && i < count; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            // The size before the push is the index this monitor is about to get: if the second
            // one listed is primary, the index is 1. The first primary wins.
            if (m.primary && !found.primary)
                found.primary = found.monitors.size();
            found.monitors.push_back({m.x, m.y, m.width, m.height});
        }
    }
    // Without RandR, or when it lists nothing, the whole screen stands as one monitor and primary
    // stays unset.
    if (found.monitors.empty()) {
        const int screen = DefaultScreen(dpy);
        found.monitors.push_back({0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    return found;
}

bool screen_is_composited() {
    DisplayHandle display = open_display();
    if (!display)
        return false;
    // A compositing manager owns a selection named after its screen number, such as _NET_WM_CM_S0
    // for screen 0, so having an owner means one is running.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
    const Atom selection = XInternAtom(display.get(), name.c_str(), False);
    return XGetSelectionOwner(display.get(), selection) != None;
}

}  // namespace orbel::platform
