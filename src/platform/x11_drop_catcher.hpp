#pragma once
// A moment as the drop target. Some drag sources (Qt's) hand their data only to their current
// drop target, and only for a request stamped with the time of their last XdndPosition to it. The
// catcher is an invisible window that takes the drop target's place under the pointer until such
// a position arrives; it answers that it accepts nothing, so a drop never lands on it.

#include <X11/Xlib.h>

#include <optional>

namespace orbel::platform {

class X11DropCatcher {
  public:
    X11DropCatcher(Display* display, Window root);
    ~X11DropCatcher();
    X11DropCatcher(const X11DropCatcher&) = delete;
    X11DropCatcher& operator=(const X11DropCatcher&) = delete;

    // Centres the catcher on (x, y) above every other window; maps it when it is hidden.
    void show_at(int x, int y);
    void hide();
    bool shown() const { return shown_; }

    // Takes the events meant for the catcher; false for every other event.
    bool take(const XEvent& event);

    // The time of the last XdndPosition the catcher received, once.
    std::optional<Time> take_position_time();

  private:
    void answer_position(const XClientMessageEvent& position);

    Display* display_;
    Window window_ = 0;
    Atom xdnd_position_ = None;
    Atom xdnd_status_ = None;
    bool shown_ = false;
    std::optional<Time> position_time_;
};

}  // namespace orbel::platform
