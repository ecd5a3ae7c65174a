// Prints the window that owns an X selection, such as a compositor's _NET_WM_CM_S0 or a window
// manager's WM_S0; exits with 1 when nobody owns it. Usage: x_selection_owner SELECTION
#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_selection_owner SELECTION\n");
        return 2;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x_selection_owner: no display\n");
        return 2;
    }
    const Atom selection = XInternAtom(display.get(), argv[1], False);
    const Window owner = XGetSelectionOwner(display.get(), selection);
    if (owner == None)
        return 1;
    std::printf("0x%lx\n", owner);
    return 0;
}
