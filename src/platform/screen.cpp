#include "platform/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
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

// How far `point` lies outside `rect`, squared; 0 inside it.
long long distance_squared(const ScreenRect& rect, ScreenPoint point) {
    const auto outside = [](long long value, long long low, long long extent) {
        return value < low ? low - value : value >= low + extent ? value - (low + extent - 1) : 0;
    };
    const long long dx = outside(point.x, rect.x, rect.width);
    const long long dy = outside(point.y, rect.y, rect.height);
    return dx * dx + dy * dy;
}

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
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child_return,
                       &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return ScreenPoint{root_x, root_y};
}

std::optional<ScreenRect> monitor_at(std::optional<ScreenPoint> point) {
    DisplayHandle display = open_display();
    if (!display)
        return std::nullopt;
    Display* dpy = display.get();
    std::vector<ScreenRect> monitors;
    std::optional<ScreenRect> primary;
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(
            XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count));
        for (int i = 0; list && i < count; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            monitors.push_back({m.x, m.y, m.width, m.height});
            if (m.primary)
                primary = monitors.back();
        }
    }
    if (monitors.empty()) {
        const int screen = DefaultScreen(dpy);
        return ScreenRect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
    }
    if (!point)
        return primary.value_or(monitors.front());
    // The nearest monitor, and of those holding the point the smallest: a monitor may span
    // others (a whole screen split into monitors still lists its own).
    return *std::ranges::min_element(monitors, {}, [&](const ScreenRect& m) {
        return std::pair{distance_squared(m, *point),
                         static_cast<long long>(m.width) * static_cast<long long>(m.height)};
    });
}

bool screen_is_composited() {
    DisplayHandle display = open_display();
    if (!display)
        return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
    const Atom selection = XInternAtom(display.get(), name.c_str(), False);
    return XGetSelectionOwner(display.get(), selection) != None;
}

}  // namespace orbel::platform
