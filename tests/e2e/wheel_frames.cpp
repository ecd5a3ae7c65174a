// Watches one opening of the wheel during a drag that is already under way: presses a modifier key
// through XTest, then grabs the screen under the wheel every millisecond or two and sorts each
// frame. Prints one line:
//   MAPPED_MS WHOLE_MS STALE FIRST
// MAPPED_MS: from the key press to the wheel's window being viewable; WHOLE_MS: to the first frame
// holding the whole current wheel (its mode's caption and labels around the ring, no segment lit);
// -1 for what did not happen within twenty seconds: a busy machine may take long, and only the
// order of the frames is judged, not how soon they come. STALE is 1 when a frame showed the other
// mode's caption or a lit segment first (the previous drag's picture). FIRST sorts the first frame
// that showed anything of the wheel: "whole", "partial" (a disc without its labels, or a caption
// with nothing around it), "stale" or "none".
//   wheel_frames KEY CX CY CAPTION [SAVE.ppm]
// KEY is a keysym name (Shift_L, Control_L); (CX, CY) is the pointer, where the wheel's centre
// will be; CAPTION is "wide" ("Convert") or "narrow" ("Tools"): the width of the pink caption
// tells the current picture from the previous drag's. SAVE keeps that first frame for a look.
// GDK_SCALE in the environment gives the window scaling.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the wheel is waited for after the key press.
constexpr double give_up_ms = 20'000;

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

struct Rgb {
    unsigned r, g, b;
};

Rgb rgb(unsigned long pixel) {
    return {unsigned((pixel >> 16) & 0xff), unsigned((pixel >> 8) & 0xff), unsigned(pixel & 0xff)};
}

// The wheel's pink (#ff6b9d), as a caption or as a lit segment over any background.
bool pink(Rgb c) {
    return c.r > 200 && c.g > 60 && c.g < 150 && c.b > 110 && c.b < 200 && c.r > c.g + 80;
}

// The labels' near-white.
bool label_white(Rgb c) {
    return c.r > 200 && c.g > 200 && c.b > 200;
}

// One grab of the square under the wheel, in physical pixels.
struct Frame {
    std::vector<unsigned long> pixels;
    int size = 0;
    int scale = 1;

    Rgb at(int x, int y) const { return rgb(pixels[static_cast<std::size_t>(y) * size + x]); }
};

Frame grab(Display* display, int cx, int cy, int scale) {
    Frame frame;
    frame.scale = scale;
    frame.size = 372 * scale;
    XImage* image = XGetImage(display, DefaultRootWindow(display), cx - frame.size / 2,
                              cy - frame.size / 2, frame.size, frame.size, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    frame.pixels.resize(static_cast<std::size_t>(frame.size) * frame.size);
    for (int y = 0; y < frame.size; ++y) {
        unsigned long* row = &frame.pixels[static_cast<std::size_t>(y) * frame.size];
        if (image->bits_per_pixel == 32) {
            // A 24-bit screen's usual layout: read the row at once rather than pixel by pixel.
            const auto* data =
                reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            std::copy(data, data + frame.size, row);
        } else {
            for (int x = 0; x < frame.size; ++x)
                row[x] = XGetPixel(image, x, y);
        }
    }
    XDestroyImage(image);
    return frame;
}

// The width, in page pixels, of the pink caption in the hub's first line; 0 when none shows.
int caption_width(const Frame& frame) {
    const int s = frame.scale, c = frame.size / 2;
    int left = frame.size, right = -1;
    for (int y = c - 25 * s; y < c - 5 * s; ++y)
        for (int x = c - 50 * s; x < c + 50 * s; ++x)
            if (pink(frame.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right < left ? 0 : (right - left + 1) / s;
}

// In how many of twelve sectors of the ring label-white pixels show: the item labels.
int labelled_sectors(const Frame& frame) {
    const int s = frame.scale, c = frame.size / 2;
    bool sector[12] = {};
    for (int y = 0; y < frame.size; ++y)
        for (int x = 0; x < frame.size; ++x) {
            if (!label_white(frame.at(x, y)))
                continue;
            const double dx = double(x - c) / s, dy = double(y - c) / s;
            const double r = std::hypot(dx, dy);
            if (r < 60 || r > 112)
                continue;
            const double turn = (std::atan2(dy, dx) + M_PI) / (2 * M_PI);
            sector[std::min(11, static_cast<int>(turn * 12))] = true;
        }
    return static_cast<int>(std::count(std::begin(sector), std::end(sector), true));
}

// Pink in the ring: a lit segment. A fresh wheel opens with the pointer on its hub, nothing lit.
bool segment_lit(const Frame& frame) {
    const int s = frame.scale, c = frame.size / 2;
    int count = 0;
    for (int y = 0; y < frame.size; y += 2)
        for (int x = 0; x < frame.size; x += 2) {
            if (!pink(frame.at(x, y)))
                continue;
            const double r = std::hypot(double(x - c) / s, double(y - c) / s);
            if (r > 55 && r < 115)
                ++count;
        }
    return count > 200 * s * s / 4;
}

// How many pixels of the disc differ from the picture before the wheel (the drag icon's corner
// around the pointer left out).
int changed_pixels(const Frame& frame, const Frame& before) {
    const int s = frame.scale, c = frame.size / 2;
    int count = 0;
    for (int y = 0; y < frame.size; ++y)
        for (int x = 0; x < frame.size; ++x) {
            const double r = std::hypot(double(x - c) / s, double(y - c) / s);
            if (r > 125 || (std::abs(x - c) < 40 * s && std::abs(y - c) < 40 * s))
                continue;
            const std::size_t i = static_cast<std::size_t>(y) * frame.size + x;
            if (frame.pixels[i] != before.pixels[i])
                ++count;
        }
    return count;
}

enum class Kind { blank, partial, whole, stale };

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::blank:
            return "none";
        case Kind::partial:
            return "partial";
        case Kind::whole:
            return "whole";
        case Kind::stale:
            return "stale";
    }
    return "none";
}

void save_ppm(const Frame& frame, const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), &std::fclose);
    if (!file)
        return;
    std::fprintf(file.get(), "P6\n%d %d\n255\n", frame.size, frame.size);
    for (unsigned long pixel : frame.pixels) {
        const Rgb c = rgb(pixel);
        const unsigned char bytes[3] = {static_cast<unsigned char>(c.r),
                                        static_cast<unsigned char>(c.g),
                                        static_cast<unsigned char>(c.b)};
        std::fwrite(bytes, 1, 3, file.get());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: wheel_frames KEY CX CY wide|narrow [SAVE.ppm]\n");
        return 2;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "wheel_frames: no display\n");
        return 1;
    }
    Display* dpy = display.get();
    const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
    const int cx = std::atoi(argv[2]), cy = std::atoi(argv[3]);
    const bool wide = std::string(argv[4]) == "wide";
    const char* save = argc == 6 ? argv[5] : nullptr;
    const char* scale_text = std::getenv("GDK_SCALE");
    const int scale =
        scale_text != nullptr && std::atoi(scale_text) > 0 ? std::atoi(scale_text) : 1;
    // In the hub's bold face "Convert" is about 40 pixels wide, "Tools" about 27.
    const auto current_caption = [wide](int w) { return wide ? w >= 35 : w > 20 && w < 33; };

    const Frame before = grab(dpy, cx, cy, scale);
    if (before.pixels.empty()) {
        std::fprintf(stderr, "wheel_frames: cannot read the screen there\n");
        return 1;
    }
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XSync(dpy, False);
    const Clock::time_point pressed = Clock::now();
    const auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    };

    double mapped = -1, whole = -1;
    bool stale = false;
    Kind first = Kind::blank;
    while (elapsed_ms() < give_up_ms && whole < 0) {
        if (mapped < 0 && wheel_viewable(dpy, DefaultRootWindow(dpy)))
            mapped = elapsed_ms();
        const double at = elapsed_ms();
        const Frame frame = grab(dpy, cx, cy, scale);
        if (frame.pixels.empty())
            break;
        const int caption = caption_width(frame);
        Kind kind = Kind::blank;
        if ((caption > 20 && !current_caption(caption)) || segment_lit(frame))
            kind = Kind::stale;
        else if (current_caption(caption) && labelled_sectors(frame) >= 3)
            kind = Kind::whole;
        else if (caption > 0 || changed_pixels(frame, before) > 2000 * scale * scale)
            kind = Kind::partial;
        if (kind == Kind::stale)
            stale = true;
        if (first == Kind::blank && kind != Kind::blank) {
            first = kind;
            if (save != nullptr)
                save_ppm(frame, save);
        }
        if (kind == Kind::whole)
            whole = at;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%.1f %.1f %d %s\n", mapped, whole, stale ? 1 : 0, name_of(first));
    return 0;
}
