#include "platform/x11_drop_catcher.hpp"

#include <X11/Xatom.h>

namespace orbel::platform {

namespace {

// Physical pixels around the pointer: wide enough that the pointer's next move still ends
// on the catcher, small enough to cover little of the screen for the moment it is up.
constexpr int catcher_size = 160;

// The drag-and-drop protocol version the catcher speaks.
constexpr long xdnd_version = 5;

}  // namespace

X11DropCatcher::X11DropCatcher(Display* display, Window root) : display_(display) {
    // Input only: nothing is drawn, nothing of the screen changes while it is up. Override
    // redirect: the window manager neither decorates nor moves it, and it stacks on top.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, root, 0, 0, catcher_size, catcher_size, 0, 0, InputOnly,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom aware = XInternAtom(display_, "XdndAware", False);
    XChangeProperty(display_, window_, aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&xdnd_version), 1);
    xdnd_position_ = XInternAtom(display_, "XdndPosition", False);
    xdnd_status_ = XInternAtom(display_, "XdndStatus", False);
}

X11DropCatcher::~X11DropCatcher() {
    XDestroyWindow(display_, window_);
}

void X11DropCatcher::show_at(int x, int y) {
    XMoveWindow(display_, window_, x - catcher_size / 2, y - catcher_size / 2);
    if (!shown_)
        XMapRaised(display_, window_);
    else
        XRaiseWindow(display_, window_);
    // Waits until it is up: a source moving right after this must find it.
    XSync(display_, False);
    shown_ = true;
}

void X11DropCatcher::hide() {
    position_time_.reset();
    if (!shown_)
        return;
    XUnmapWindow(display_, window_);
    // Waits until it is down: the source's next move must reach the window beneath.
    XSync(display_, False);
    shown_ = false;
}

bool X11DropCatcher::take(const XEvent& event) {
    if (event.type != ClientMessage || event.xclient.window != window_)
        return false;
    // Enter and leave need no answer; the position carries the time the source asks for.
    if (event.xclient.message_type == xdnd_position_ && shown_)
        answer_position(event.xclient);
    return true;
}

std::optional<Time> X11DropCatcher::take_position_time() {
    auto time = position_time_;
    position_time_.reset();
    return time;
}

void X11DropCatcher::answer_position(const XClientMessageEvent& position) {
    const auto source = static_cast<Window>(position.data.l[0]);
    const auto time = static_cast<Time>(position.data.l[3]);
    if (source == None || time == CurrentTime)
        return;
    position_time_ = time;
    // Not accepting (bit 0 clear), positions wanted on every move (bit 1), no action.
    XEvent status{};
    status.xclient.type = ClientMessage;
    status.xclient.window = source;
    status.xclient.message_type = xdnd_status_;
    status.xclient.format = 32;
    status.xclient.data.l[0] = static_cast<long>(window_);
    status.xclient.data.l[1] = 2;
    XSendEvent(display_, source, False, NoEventMask, &status);
    XFlush(display_);
}

}  // namespace orbel::platform
