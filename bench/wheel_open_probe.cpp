// Times one opening of the wheel during a drag that is already under way: presses a modifier key
// through XTest, then watches the screen every millisecond for the wheel's window to be mapped and
// for its hub caption to show the expected mode. Prints "MAPPED_MS DRAWN_MS STALE" from the key
// press (-1 for what did not happen within two seconds; STALE 1 when the other mode's caption,
// the previous drag's picture, showed first).
//   wheel_open_probe KEY CX CY CAPTION
// KEY is a keysym name (Shift_L, Control_L); (CX, CY) is the pointer, where the wheel's centre
// will be; CAPTION is "wide" ("Convert") or "narrow" ("Tools"): the width of the pink caption
// tells the current picture from the previous drag's. Run by bench/wheel_open.sh.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

bool is_wheel(Display* display, Window window) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || name == nullptr)
        return false;
    const bool wheel = std::strcmp(name, "Orbel Wheel") == 0;
    XFree(name);
    return wheel;
}

// Whether a window titled "Orbel Wheel" is viewable, searching the whole tree (a window manager
// puts client windows inside frames).
bool wheel_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    if (is_wheel(display, window))
        return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = wheel_viewable(display, children[i]);
    if (children != nullptr)
        XFree(children);
    return found;
}

bool pink(unsigned long pixel) {
    const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r > 215 && g > 75 && g < 140 && b > 125 && b < 190;
}

// The width of the pink caption in the hub's first line; 0 when none shows.
int caption_width(Display* display, int cx, int cy, int scale) {
    const int width = 100 * scale, height = 20 * scale;
    XImage* image = XGetImage(display, DefaultRootWindow(display), cx - width / 2, cy - 25 * scale,
                              width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    int left = width, right = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pink(XGetPixel(image, x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    XDestroyImage(image);
    return right < left ? 0 : (right - left + 1) / scale;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: wheel_open_probe KEY CX CY wide|narrow\n");
        return 2;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "wheel_open_probe: no display\n");
        return 1;
    }
    Display* dpy = display.get();
    const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
    const int cx = std::atoi(argv[2]), cy = std::atoi(argv[3]);
    const bool wide = std::string(argv[4]) == "wide";
    const char* scale_text = std::getenv("GDK_SCALE");
    const int scale =
        scale_text != nullptr && std::atoi(scale_text) > 0 ? std::atoi(scale_text) : 1;
    // In the hub's condensed bold face "Convert" is about 40 pixels wide, "Tools" about 27.
    const auto expected = [wide](int w) { return wide ? w >= 35 : w > 20 && w < 33; };

    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XSync(dpy, False);
    const Clock::time_point pressed = Clock::now();
    const auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    };

    double mapped = -1, drawn = -1;
    bool stale = false;  // a caption of the other mode showed first: the previous drag's picture
    while (elapsed_ms() < 2000 && (mapped < 0 || drawn < 0)) {
        if (mapped < 0 && wheel_viewable(dpy, DefaultRootWindow(dpy)))
            mapped = elapsed_ms();
        if (drawn < 0) {
            const int width = caption_width(dpy, cx, cy, scale);
            if (expected(width))
                drawn = elapsed_ms();
            else if (width > 20)
                stale = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%.1f %.1f %d\n", mapped, drawn, stale ? 1 : 0);
    return 0;
}
