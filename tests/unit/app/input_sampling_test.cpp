#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/sample_relay.hpp"
#include "desktop_session.hpp"
#include "fake_backend.hpp"
#include "platform/input_probe.hpp"
#include "platform/x11_input_probe.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orbel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A probe with set answers that counts how often the file list was asked for.
class FakeProbe final : public platform::InputProbe {
  public:
    platform::PointerReading reading;
    std::optional<std::string> window_class = "Pcmanfm";
    std::vector<fs::path> files = {"/a.png", "/b.png", "/c.png"};
    std::uint64_t sequence = 0;
    int file_questions = 0;

    platform::PointerReading pointer() override { return reading; }
    bool escape_down() override { return false; }
    std::uint64_t clipboard_sequence() override { return ++sequence; }
    std::optional<std::string> foreground_class() override { return window_class; }
    std::vector<fs::path> dragged_files() override {
        ++file_questions;
        return files;
    }
};

TEST(InputSampling, FilesAreReadOnlyWhileTheButtonIsDownOverAFileManager) {
    const auto now = std::chrono::system_clock::now();
    FakeProbe probe;
    probe.reading = {false, 1, std::pair{10.0, 20.0}};
    Sample up = platform::sample_input(probe, now);
    EXPECT_TRUE(up.files.empty());
    EXPECT_FALSE(up.files_available);
    EXPECT_EQ(probe.file_questions, 0);
    EXPECT_EQ(up.modifier_mask, 1u);
    EXPECT_EQ(up.cursor, (std::pair{10.0, 20.0}));

    probe.reading.button_down = true;
    Sample down = platform::sample_input(probe, now);
    EXPECT_EQ(down.files, probe.files);
    EXPECT_TRUE(down.files_available);

    for (std::optional<std::string> other :
         {std::optional<std::string>("Firefox"), std::optional<std::string>("pcmanfm"),
          std::optional<std::string>()}) {
        probe.window_class = other;
        EXPECT_TRUE(platform::sample_input(probe, now).files.empty());
    }
    EXPECT_EQ(probe.file_questions, 1);

    probe.reading.cursor.reset();
    EXPECT_EQ(platform::sample_input(probe, now).cursor, (std::pair{0.0, 0.0}));
}

TEST(InputSampling, FileManagerClassesAndUriLists) {
    for (const char* name : {"Pcmanfm", "org.gnome.Nautilus", "Thunar", "Nemo", "Caja"})
        EXPECT_TRUE(platform::is_file_manager_class(name)) << name;
    for (const char* name : {"", "pcmanfm ", "Firefox", "Xfdesktop"})
        EXPECT_FALSE(platform::is_file_manager_class(name)) << name;

    EXPECT_EQ(platform::paths_from_uri_list("# comment\r\nfile:///tmp/a%20b.png\r\n"
                                            "http://example.org/x\r\nfile:///tmp/%C3%BC.txt\n"
                                            "file:///tmp/last"),
              (std::vector<fs::path>{"/tmp/a b.png", "/tmp/ü.txt", "/tmp/last"}));
    EXPECT_TRUE(platform::paths_from_uri_list("").empty());
}

TEST(InputSampling, ModifierMaskFromXState) {
    struct Case {
        unsigned int state;
        std::uint32_t mask;
    };
    for (const Case& c : {Case{0, 0}, Case{ShiftMask, 1}, Case{ControlMask, 2}, Case{Mod1Mask, 4},
                          Case{ShiftMask | Mod1Mask, 5},
                          Case{ShiftMask | ControlMask | Mod1Mask | Button1Mask | LockMask, 7},
                          Case{Mod4Mask | Mod2Mask, 0}})
        EXPECT_EQ(platform::modifier_mask_from_x_state(c.state), c.mask) << c.state;
}

// Answers a request for a selection held on `display`: with `data` in the property asked for, or
// refused when there is no data.
void answer_selection_request(Display* display, const XSelectionRequestEvent& request,
                              const std::string* data) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = data != nullptr ? request.property : None;
    if (data != nullptr)
        XChangeProperty(display, request.requestor, request.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data->data()),
                        static_cast<int>(data->size()));
    XSendEvent(display, request.requestor, False, 0, &reply);
    XFlush(display);
}

// A second X client that plays a file manager: a window with its class, in front, owning the
// drag selection and answering conversions to text/uri-list.
class FakeFileManager {
  public:
    explicit FakeFileManager(std::string uri_list) : uri_list_(std::move(uri_list)) {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
        XClassHint hint{const_cast<char*>("pcmanfm"), const_cast<char*>("Pcmanfm")};
        XSetClassHint(display_, window_, &hint);
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&window_), 1);
        XSync(display_, False);
    }
    ~FakeFileManager() {
        stop_serving();
        XCloseDisplay(display_);
    }

    void own_drag_selection() {
        XSetSelectionOwner(display_, XInternAtom(display_, "XdndSelection", False), window_,
                           CurrentTime);
        XSync(display_, False);
        serving_ = true;
        server_ = std::thread([this] { serve(); });
    }

    void destroy_window() {
        stop_serving();
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

  private:
    void stop_serving() {
        serving_ = false;
        if (server_.joinable())
            server_.join();
    }

    void serve() {
        while (serving_) {
            XEvent event;
            if (!XCheckTypedEvent(display_, SelectionRequest, &event)) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            answer_selection_request(display_, event.xselectionrequest, &uri_list_);
        }
    }

    std::string uri_list_;
    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> serving_ = false;
    std::thread server_;
};

// Runs xdotool against the test display.
void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_while_iterating(args);
}

TEST(X11InputProbe, ReadsButtonModifiersEscapeAndCursor) {
    test::DesktopSession::get();
    auto probe = platform::open_x11_input_probe();
    ASSERT_NE(probe, nullptr);

    xdotool({"mousemove", "120", "140", "keydown", "shift", "keydown", "alt", "mousedown", "1"});
    auto reading = probe->pointer();
    EXPECT_TRUE(reading.button_down);
    EXPECT_EQ(reading.modifier_mask, 5u);
    EXPECT_EQ(reading.cursor, (std::pair{120.0, 140.0}));
    EXPECT_FALSE(probe->escape_down());

    xdotool({"mouseup", "1", "keyup", "alt", "keyup", "shift", "keydown", "Escape"});
    reading = probe->pointer();
    EXPECT_FALSE(reading.button_down);
    EXPECT_EQ(reading.modifier_mask, 0u);
    EXPECT_TRUE(probe->escape_down());
    xdotool({"keyup", "Escape"});
    EXPECT_FALSE(probe->escape_down());
}

TEST(X11InputProbe, CountsSelectionChangesAndReadsTheDraggedFiles) {
    test::DesktopSession::get();
    auto probe = platform::open_x11_input_probe();
    ASSERT_NE(probe, nullptr);
    const std::uint64_t before = probe->clipboard_sequence();

    FakeFileManager manager("file:///tmp/one.png\r\nfile:///tmp/two%20words.pdf\r\n");
    EXPECT_EQ(probe->foreground_class(), "Pcmanfm");
    EXPECT_TRUE(probe->dragged_files().empty());  // nobody owns the drag selection yet

    manager.own_drag_selection();
    EXPECT_TRUE(test::iterate_until([&] { return probe->clipboard_sequence() == before + 1; }));
    EXPECT_EQ(probe->dragged_files(),
              (std::vector<fs::path>{"/tmp/one.png", "/tmp/two words.pdf"}));

    // The window in front vanishes: no class, no error, and the owner change counts.
    manager.destroy_window();
    EXPECT_EQ(probe->foreground_class(), std::nullopt);
    EXPECT_TRUE(test::iterate_until([&] { return probe->clipboard_sequence() == before + 2; }));
}

// Whose requests for its file list a drag source answers: anyone's, only its drop target's (a
// request stamped with the time of its last XdndPosition to its current target, as Qt does), or
// nobody's.
enum class Answers { anyone, its_target, nobody };

// A drag source on the drag-and-drop protocol. It serves requests on a connection and thread of
// its own; its pointer moves go over a second connection from the test's thread.
class FakeDragSource {
  public:
    FakeDragSource(std::string uri_list, Answers answers)
        : uri_list_(std::move(uri_list)), answers_(answers) {
        server_display_ = XOpenDisplay(nullptr);
        mover_display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(server_display_, DefaultRootWindow(server_display_), 0, 0, 10,
                                      10, 0, 0, 0);
        XSync(server_display_, False);
        serving_ = true;
        server_ = std::thread([this] { serve(); });
    }
    ~FakeDragSource() {
        serving_ = false;
        server_.join();
        XCloseDisplay(mover_display_);
        XCloseDisplay(server_display_);
    }

    // A new drag: the source takes the drag selection.
    void begin_drag() {
        std::lock_guard lock(server_mutex_);
        XSetSelectionOwner(server_display_, XInternAtom(server_display_, "XdndSelection", False),
                           window_, CurrentTime);
        XSync(server_display_, False);
    }

    // What a pointer move does in a drag: the drop-aware window under the pointer becomes the
    // target and gets a position. True when there was such a window.
    bool move() {
        const Window target = drop_aware_window_at_pointer();
        target_ = target;
        if (target == None)
            return false;
        const Atom enter = XInternAtom(mover_display_, "XdndEnter", False);
        const Atom position = XInternAtom(mover_display_, "XdndPosition", False);
        const long time = ++last_time_;
        send(target, enter, {static_cast<long>(window_), 5L << 24, 0, 0, 0});
        send(target, position, {static_cast<long>(window_), 0, 0, time, 0});
        XSync(mover_display_, False);
        return true;
    }

  private:
    Window drop_aware_window_at_pointer() {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(mover_display_, DefaultRootWindow(mover_display_), &root, &child, &x, &y, &wx,
                      &wy, &mask);
        if (child == None)
            return None;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(mover_display_, child, XInternAtom(mover_display_, "XdndAware", False),
                           0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
        if (data != nullptr)
            XFree(data);
        return type != None ? child : None;
    }

    void send(Window target, Atom message, std::array<long, 5> values) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = message;
        event.xclient.format = 32;
        std::copy(values.begin(), values.end(), event.xclient.data.l);
        XSendEvent(mover_display_, target, False, NoEventMask, &event);
    }

    void serve() {
        while (serving_) {
            XEvent event;
            bool requested = false;
            {
                std::lock_guard lock(server_mutex_);
                requested = XCheckTypedEvent(server_display_, SelectionRequest, &event);
            }
            if (!requested) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const XSelectionRequestEvent& request = event.xselectionrequest;
            const bool answer =
                answers_ == Answers::anyone ||
                (answers_ == Answers::its_target && target_ != None &&
                 request.time != CurrentTime && request.time == Time(last_time_.load()));
            std::lock_guard lock(server_mutex_);
            answer_selection_request(server_display_, request, answer ? &uri_list_ : nullptr);
        }
    }

    std::string uri_list_;
    Answers answers_;
    Display* server_display_ = nullptr;
    Display* mover_display_ = nullptr;
    Window window_ = 0;
    std::mutex server_mutex_;
    std::atomic<Window> target_ = None;
    std::atomic<long> last_time_ = 1000;
    std::atomic<bool> serving_ = false;
    std::thread server_;
};

// One sample's worth of questions, as sample_input asks them.
std::vector<fs::path> sample_files(platform::InputProbe& probe) {
    probe.pointer();
    probe.clipboard_sequence();
    return probe.dragged_files();
}

// Samples until the probe's catcher is up under the pointer, then moves the drag onto it.
bool move_onto_catcher(platform::InputProbe& probe, FakeDragSource& source) {
    return test::iterate_until([&] {
        sample_files(probe);
        return source.move();
    });
}

// Samples until the probe has the files (the source answers on another thread).
std::vector<fs::path> sample_until_files(platform::InputProbe& probe) {
    for (int i = 0; i < 200; ++i) {
        if (auto files = sample_files(probe); !files.empty())
            return files;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

TEST(X11InputProbe, ReachesASourceThatAnswersOnlyItsDropTarget) {
    test::DesktopSession::get();
    auto probe = platform::open_x11_input_probe();
    ASSERT_NE(probe, nullptr);
    const std::vector<fs::path> dragged = {"/tmp/kept.png"};
    xdotool({"mousemove", "300", "300", "mousedown", "1"});
    sample_files(*probe);

    // The list withheld: the probe becomes the drop target for one move and learns it. The
    // drag's change counts only from then on, so it never arrives without its files.
    FakeDragSource source("file:///tmp/kept.png\r\n", Answers::its_target);
    const std::uint64_t before = probe->clipboard_sequence();
    source.begin_drag();
    ASSERT_TRUE(move_onto_catcher(*probe, source));
    EXPECT_EQ(probe->clipboard_sequence(), before);
    EXPECT_EQ(sample_until_files(*probe), dragged);
    EXPECT_EQ(probe->clipboard_sequence(), before + 1);
    // Then it steps aside (at once, but a loaded machine may take a moment to unmap it), and
    // keeps the list while the source answers nobody else.
    bool still_the_target = source.move();
    for (int i = 0; still_the_target && i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        still_the_target = source.move();
    }
    EXPECT_FALSE(still_the_target);
    EXPECT_EQ(sample_files(*probe), dragged);

    // A release ends the drag; a new press without a new drag shows nothing and catches nothing.
    xdotool({"mouseup", "1"});
    sample_files(*probe);
    xdotool({"mousedown", "1"});
    EXPECT_TRUE(sample_files(*probe).empty());
    EXPECT_FALSE(source.move());

    // A new drag in the same press is learned afresh; one released unlearned still counts.
    source.begin_drag();
    ASSERT_TRUE(move_onto_catcher(*probe, source));
    EXPECT_EQ(sample_until_files(*probe), dragged);
    source.begin_drag();
    EXPECT_TRUE(test::iterate_until([&] {
        sample_files(*probe);
        return source.move();
    }));
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(sample_files(*probe).empty());
    EXPECT_EQ(probe->clipboard_sequence(), before + 3);
}

TEST(X11InputProbe, StepsAsideForSourcesItNeedNotOrCannotReach) {
    test::DesktopSession::get();
    auto probe = platform::open_x11_input_probe();
    ASSERT_NE(probe, nullptr);
    xdotool({"mousemove", "300", "300", "mousedown", "1"});
    sample_files(*probe);

    // A source that answers anyone is asked directly, every sample, and its change counts at once.
    {
        FakeDragSource source("file:///tmp/a.png\r\nfile:///tmp/b.png\r\n", Answers::anyone);
        const std::uint64_t before = probe->clipboard_sequence();
        source.begin_drag();
        EXPECT_EQ(sample_until_files(*probe), (std::vector<fs::path>{"/tmp/a.png", "/tmp/b.png"}));
        EXPECT_EQ(probe->clipboard_sequence(), before + 1);
        EXPECT_FALSE(source.move());
        EXPECT_EQ(sample_files(*probe).size(), 2u);
    }

    // One that refuses even its drop target is left alone after a few tries, so its drops land;
    // its change counts from then on.
    FakeDragSource source("file:///tmp/a.png\r\n", Answers::nobody);
    source.begin_drag();
    ASSERT_TRUE(move_onto_catcher(*probe, source));
    const std::uint64_t withheld = probe->clipboard_sequence();
    int catches = 1;
    for (int move = 0; move < 5; ++move) {
        // The move's position reaches the probe's connection a moment after the source's own
        // round trip ends; each refusal counts only once the probe has read it.
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(sample_files(*probe).empty());
        if (source.move())
            ++catches;
    }
    EXPECT_EQ(catches, 3);
    EXPECT_EQ(probe->clipboard_sequence(), withheld + 1);
    xdotool({"mouseup", "1"});
}

// A probe whose samples are numbered; one of them carries a name that is not text.
class NumberingProbe final : public platform::InputProbe {
  public:
    std::uint64_t sequence = 0;
    platform::PointerReading pointer() override { return {true, 0, std::nullopt}; }
    bool escape_down() override { return false; }
    std::uint64_t clipboard_sequence() override { return ++sequence; }
    std::optional<std::string> foreground_class() override { return "Pcmanfm"; }
    std::vector<fs::path> dragged_files() override {
        if (sequence == 3)
            return {std::string("/tmp/\xff")};
        return {"/tmp/ok"};
    }
};

TEST(SampleRelay, EmitsEverySampleInOrderAndLosesOnlyTheUnwritableOne) {
    test::FakeShell shell;
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    shell.app->listen(sample_event, [&](const shell::Json& payload) {
        auto sample = sample_from_json(payload);
        ASSERT_TRUE(sample);
        std::lock_guard lock(mutex);
        seen.push_back(sample->clipboard_sequence);
    });
    {
        SampleRelay relay(*shell.app, std::make_unique<NumberingProbe>(), 1ms);
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (seen.size() >= 6)
                    break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::uint64_t>(seen.begin(), seen.begin() + 6),
              (std::vector<std::uint64_t>{1, 2, 4, 5, 6, 7}));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1], seen[i]);
}

}  // namespace
}  // namespace orbel
