#include "platform/x11_input_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/x11_drop_catcher.hpp"

namespace orbel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a file manager may take to hand over the dragged file list.
constexpr auto conversion_timeout = std::chrono::milliseconds(100);

// A position can be overtaken by the next one while its request is on the way; a source that
// refuses this often answers nobody.
constexpr int refusals_before_giving_up = 3;

// Xlib reports protocol errors (a window that vanished between two questions) to one handler
// per process, whose default ends the program. Errors on a probe's own connection are expected
// and answered neutrally; all others go on to the handler that was there before.
std::mutex quiet_mutex;
std::set<Display*> quiet_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(quiet_mutex);
        if (quiet_displays.count(display) != 0)
            return 0;
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void keep_errors_quiet(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
    std::lock_guard lock(quiet_mutex);
    quiet_displays.insert(display);
}

void forget_display(Display* display) {
    std::lock_guard lock(quiet_mutex);
    quiet_displays.erase(display);
}

// XCB's replies are malloc'ed.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeReply>;

PointerReading reading_of(const xcb_query_pointer_reply_t& reply) {
    PointerReading reading;
    reading.button_down = (reply.mask & Button1Mask) != 0;
    reading.modifier_mask = modifier_mask_from_x_state(reply.mask);
    if (reply.same_screen)
        reading.cursor =
            std::pair{static_cast<double>(reply.root_x), static_cast<double>(reply.root_y)};
    return reading;
}

class X11InputProbe final : public InputProbe {
  public:
    X11InputProbe(Display* display, int xfixes_event_base)
        : display_(display),
          xfixes_event_base_(xfixes_event_base),
          root_(DefaultRootWindow(display)) {
        catcher_.emplace(display_, root_);
        // A window of our own that receives the converted file lists.
        receiver_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        drag_selection_ = XInternAtom(display_, "XdndSelection", False);
        uri_list_ = XInternAtom(display_, "text/uri-list", False);
        incr_ = XInternAtom(display_, "INCR", False);
        transfer_ = XInternAtom(display_, "ORBEL_DRAGGED_FILES", False);
        active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        escape_ = XKeysymToKeycode(display_, XK_Escape);
        const unsigned long owner_changes = XFixesSetSelectionOwnerNotifyMask |
                                            XFixesSelectionWindowDestroyNotifyMask |
                                            XFixesSelectionClientCloseNotifyMask;
        XFixesSelectSelectionInput(display_, root_, clipboard_, owner_changes);
        XFixesSelectSelectionInput(display_, root_, drag_selection_, owner_changes);
        XSync(display_, False);
        count_a_drag_under_way();
    }

    ~X11InputProbe() override {
        catcher_.reset();
        XDestroyWindow(display_, receiver_);
        forget_display(display_);
        XCloseDisplay(display_);
    }

    X11InputProbe(const X11InputProbe&) = delete;
    X11InputProbe& operator=(const X11InputProbe&) = delete;

    // Asks for the keyboard's state in the same round trip, since a sample needs both: the
    // Escape key's answer is kept for the escape_down() that follows.
    PointerReading pointer() override {
        xcb_connection_t* connection = XGetXCBConnection(display_);
        const auto pointer_cookie = xcb_query_pointer(connection, root_);
        const auto keymap_cookie = xcb_query_keymap(connection);
        const XcbReply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection, pointer_cookie, nullptr));
        const XcbReply<xcb_query_keymap_reply_t> keymap(
            xcb_query_keymap_reply(connection, keymap_cookie, nullptr));
        escape_with_pointer_ = keymap ? std::optional(escape_in(keymap->keys)) : std::nullopt;
        PointerReading reading;
        if (reply)
            reading = reading_of(*reply);
        note_press(reading);
        return reading;
    }

    bool escape_down() override {
        if (auto known = std::exchange(escape_with_pointer_, std::nullopt))
            return *known;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        return escape_in(reinterpret_cast<const std::uint8_t*>(keys));
    }

    // The change that begins a drag whose source withholds its list counts only once the list
    // is known, so the change and the files reach the trigger together, as with other sources.
    std::uint64_t clipboard_sequence() override {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            take_event(event);
        }
        const bool withheld = drag_of_this_press() && list_still_withheld(current_drag());
        return withheld ? sequence_ - 1 : sequence_;
    }

    std::optional<std::string> foreground_class() override {
        const auto window = active_window();
        if (!window)
            return std::nullopt;
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display_, *window, &hint) == 0)
            return std::nullopt;
        std::optional<std::string> window_class;
        if (hint.res_class != nullptr)
            window_class = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return window_class;
    }

    // Most sources answer anyone at any time and are asked on every sample. A source that
    // answers only its drop target is asked through the catcher, once per drag, and its list is
    // kept until that drag ends.
    std::vector<std::filesystem::path> dragged_files() override {
        DragMemory& drag = current_drag();
        if (!drag.owned)
            return {};
        if (drag.learned)
            return *drag.learned;
        if (!drag.withholds)
            return convert_drag_selection(CurrentTime).value_or(Paths{});
        return files_through_catcher(drag);
    }

  private:
    using Paths = std::vector<std::filesystem::path>;

    // What the probe knows of one drag, named by the drag selection's change count.
    struct DragMemory {
        std::uint64_t drag = 0;
        bool owned = false;      // somebody owns the drag selection
        bool withholds = false;  // its owner refused a request stamped with no particular time
        std::optional<Paths> learned;  // the list, as learned through the catcher
        int refusals = 0;  // requests at the catcher's position time that the owner refused
    };

    // Tells a drag's source apart the first time it is asked for, with one request.
    DragMemory& current_drag() {
        if (!drag_ || drag_->drag != drag_changes_) {
            drag_.emplace();
            drag_->drag = drag_changes_;
            drag_->owned = XGetSelectionOwner(display_, drag_selection_) != None;
            drag_->withholds = drag_->owned && !convert_drag_selection(CurrentTime);
        }
        return *drag_;
    }

    bool list_still_withheld(const DragMemory& drag) const {
        return drag.withholds && !drag.learned && drag.refusals < refusals_before_giving_up;
    }

    // A drag begun before the watch (in the program's first moments) took the drag selection
    // before anyone counted: that change is counted now, so the drag can still open the wheel.
    void count_a_drag_under_way() {
        Window root = None;
        Window child = None;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned int mask = 0;
        const bool pressed =
            XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &x, &y, &mask) &&
            (mask & Button1Mask) != 0;
        if (pressed && XGetSelectionOwner(display_, drag_selection_) != None)
            ++sequence_;
    }

    // A drag's end is the button's release; a press begins with no drag of its own.
    void note_press(const PointerReading& reading) {
        last_pointer_ = reading;
        if (!reading.button_down) {
            forget_drag();
            press_began_at_ = std::nullopt;
        } else if (!press_began_at_) {
            press_began_at_ = drag_changes_;
        }
    }

    // Not a selection some earlier drag left behind.
    bool drag_of_this_press() const { return press_began_at_ && *press_began_at_ != drag_changes_; }

    void forget_drag() {
        catcher_->hide();
        drag_.reset();
    }

    // The catcher goes up as soon as a drag of this press withholds its list, so the list is
    // known by the time a modifier asks for the wheel; it stays down for a source that refuses
    // even its drop target, so that source's drops land.
    Paths files_through_catcher(DragMemory& drag) {
        if (const auto time = catcher_->take_position_time()) {
            if (auto files = convert_drag_selection(*time)) {
                catcher_->hide();
                drag.learned = std::move(files);
                return *drag.learned;
            }
            ++drag.refusals;
        }
        if (drag_of_this_press() && list_still_withheld(drag) && last_pointer_.cursor)
            catcher_->show_at(static_cast<int>(last_pointer_.cursor->first),
                              static_cast<int>(last_pointer_.cursor->second));
        else
            catcher_->hide();
        return {};
    }

    // The drag's local files; none when the owner refused or did not answer in time.
    std::optional<Paths> convert_drag_selection(Time time) {
        XDeleteProperty(display_, receiver_, transfer_);
        XConvertSelection(display_, drag_selection_, uri_list_, transfer_, receiver_, time);
        XFlush(display_);
        if (!await_conversion())
            return std::nullopt;
        return paths_from_uri_list(take_transfer());
    }

    bool escape_in(const std::uint8_t* keys) const {
        return escape_ != 0 && (keys[escape_ / 8] & (1 << (escape_ % 8))) != 0;
    }

    void take_event(const XEvent& event) {
        if (catcher_->take(event))
            return;
        if (event.type != xfixes_event_base_ + XFixesSelectionNotify)
            return;
        ++sequence_;
        const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (change.selection == drag_selection_)
            ++drag_changes_;
    }

    std::optional<Window> active_window() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, active_window_, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<Window> window;
        if (data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
            const Window value = *reinterpret_cast<Window*>(data);
            if (value != None)
                window = value;
        }
        if (data != nullptr)
            XFree(data);
        return window;
    }

    // Waits for the owner's answer to our conversion, counting the selection changes that arrive
    // meanwhile. True when the list was stored on our window.
    bool await_conversion() {
        const auto deadline = Clock::now() + conversion_timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == receiver_ &&
                    event.xselection.selection == drag_selection_)
                    return event.xselection.property == transfer_;
                take_event(event);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            (void)poll(&ready, 1, static_cast<int>(left.count()) + 1);
        }
    }

    std::string take_transfer() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, receiver_, transfer_, 0, 0x1FFFFFFF, True, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 8 && type != incr_)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
        // An incremental transfer (lists of megabytes) is not taken: no files for this sample.
        XDeleteProperty(display_, receiver_, transfer_);
        return text;
    }

    Display* display_;
    int xfixes_event_base_;
    Window root_ = 0;
    std::optional<X11DropCatcher> catcher_;  // always present until the display closes
    Window receiver_ = 0;
    Atom clipboard_ = None;
    Atom drag_selection_ = None;
    Atom uri_list_ = None;
    Atom incr_ = None;
    Atom transfer_ = None;
    Atom active_window_ = None;
    KeyCode escape_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t drag_changes_ = 0;  // changes of the drag selection's owner alone
    // The drag changes counted when the button went down; none while it is up.
    std::optional<std::uint64_t> press_began_at_;
    PointerReading last_pointer_;
    std::optional<DragMemory> drag_;
    // Escape as read with the last pointer(); taken by the next escape_down().
    std::optional<bool> escape_with_pointer_;
};

}  // namespace

std::uint32_t modifier_mask_from_x_state(unsigned int state) {
    std::uint32_t mask = 0;
    if ((state & ShiftMask) != 0)
        mask |= 1;
    if ((state & ControlMask) != 0)
        mask |= 2;
    if ((state & Mod1Mask) != 0)
        mask |= 4;
    return mask;
}

std::unique_ptr<InputProbe> open_x11_input_probe() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base) ||
        !XFixesQueryVersion(display, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    keep_errors_quiet(display);
    return std::make_unique<X11InputProbe>(display, event_base);
}

}  // namespace orbel::platform
