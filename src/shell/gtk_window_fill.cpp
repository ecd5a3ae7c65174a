// The X window's own background: what the server shows in a newly mapped or exposed window
// before the toolkit has drawn into it. Kept apart from the other GTK files because Xlib's
// macros (Status, None) collide with the program's names.
#include "shell/gtk_backend.hpp"

// After the program's headers, so Xlib's macros do not reach them.
#include <gdk/gdkx.h>

#include <cmath>

namespace orbel::shell {

namespace {

// One colour channel placed in a pixel of a true-colour visual.
unsigned long channel_bits(double value, unsigned long mask) {
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long largest = mask >> shift;
    return (static_cast<unsigned long>(std::lround(value * static_cast<double>(largest)))
            << shift) &
           mask;
}

}  // namespace

void set_window_fill(GtkWidget* window, const GdkRGBA& colour) {
    GdkWindow* native = gtk_widget_get_window(window);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native))
        return;
    const Visual* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(native));
    const unsigned long pixel = channel_bits(colour.red, visual->red_mask) |
                                channel_bits(colour.green, visual->green_mask) |
                                channel_bits(colour.blue, visual->blue_mask);
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), pixel);
}

}  // namespace orbel::shell
