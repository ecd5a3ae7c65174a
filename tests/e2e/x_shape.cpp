// Prints a window's X Shape regions, one line each for the bounding and the input region:
//   bounding|input RECTANGLES X Y WIDTH HEIGHT
// with the number of rectangles and their extents relative to the window ("none" when the window
// has no shape of that kind, i.e. its whole square). Usage: x_shape WINDOW_ID
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

void print_region(Display* display, Window window, int kind, const char* name) {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
    int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
    for (int i = 0; i < count; ++i) {
        left = std::min<int>(left, rects[i].x);
        top = std::min<int>(top, rects[i].y);
        right = std::max<int>(right, rects[i].x + rects[i].width);
        bottom = std::max<int>(bottom, rects[i].y + rects[i].height);
    }
    if (rects != nullptr)
        XFree(rects);
    if (count == 0)
        std::printf("%s 0 0 0 0 0\n", name);
    else
        std::printf("%s %d %d %d %d %d\n", name, count, left, top, right - left, bottom - top);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_shape WINDOW_ID\n");
        return 2;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x_shape: no display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display.get(), &event_base, &error_base)) {
        std::fprintf(stderr, "x_shape: no Shape extension\n");
        return 1;
    }
    Bool bounding_shaped = False, clip_shaped = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display.get(), window, &bounding_shaped, &x, &y, &w, &h, &clip_shaped, &cx,
                       &cy, &cw, &ch);
    if (bounding_shaped)
        print_region(display.get(), window, ShapeBounding, "bounding");
    else
        std::printf("bounding none\n");
    print_region(display.get(), window, ShapeInput, "input");
    return 0;
}
