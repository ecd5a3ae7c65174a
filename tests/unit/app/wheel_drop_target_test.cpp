#include "platform/wheel_drop_target.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "desktop_session.hpp"
#include "fake_backend.hpp"

namespace orbel {
namespace {

using Paths = std::vector<std::filesystem::path>;

// A borderless window at a fixed place (no window manager runs on the test display).
GtkWidget* window_at(int x, int y, int size) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(window), size, size);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_show_all(window);
    return window;
}

void give_two_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const gchar* uris[] = {"file:///tmp/a.png", "file:///tmp/b%20c.txt", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void note_delete(GtkWidget*, GdkDragContext*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
}

// A drag source offering two files, as a file manager does for a Shift-drag: move only.
struct FileSource {
    GtkWidget* window = window_at(20, 100, 120);
    bool asked_to_delete = false;

    FileSource() {
        static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(window, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_MOVE);
        g_signal_connect(window, "drag-data-get", G_CALLBACK(give_two_files), nullptr);
        g_signal_connect(window, "drag-data-delete", G_CALLBACK(note_delete), &asked_to_delete);
    }
    ~FileSource() { gtk_widget_destroy(window); }
};

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_while_iterating(args);
}

TEST(WheelDropTarget, FollowsADragOverTheWindowAndTakesItsDropWithoutDeletingTheSource) {
    test::DesktopSession::get();
    auto state = std::make_shared<shell::Managed<DropState>>(DropState{});
    GtkWidget* wheel = window_at(400, 100, 200);
    ASSERT_TRUE(platform::attach_drop_target(wheel, state));
    FileSource source;
    test::iterate_until(
        [&] { return gtk_widget_get_mapped(wheel) && gtk_widget_get_mapped(source.window); });

    // On a loaded machine GTK may begin the drag only after the moves were queued, and the drag
    // then moves on the next motion: move again until the target has seen it arrive. A drag that
    // never began is let go where nothing takes it, and begun again.
    const auto arrived_at_target = [&] {
        auto s = state->lock();
        return s->cursor == std::pair{460.0, 180.0} && s->paths.size() == 2;
    };
    bool arrived = false;
    for (int drag = 0; drag < 3 && !arrived; ++drag) {
        if (drag > 0) {
            xdotool({"mousemove", "300", "500", "sleep", "0.1", "mouseup", "1"});
            test::iterate_until([] { return false; }, std::chrono::milliseconds(500));
            *state->lock() = DropState{};
        }
        xdotool({"mousemove", "60", "150", "mousedown", "1", "mousemove", "80", "160", "sleep",
                 "0.1", "mousemove", "200", "160", "sleep", "0.1", "mousemove", "450", "170"});
        for (int attempt = 0; attempt < 4 && !arrived; ++attempt) {
            xdotool({"mousemove", "459", "179", "mousemove", "460", "180"});
            arrived = test::iterate_until(arrived_at_target, std::chrono::seconds(3));
        }
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(state->lock()->paths, (Paths{"/tmp/a.png", "/tmp/b c.txt"}));
    EXPECT_FALSE(state->lock()->dropped);

    // Out and back in: the leave clears only the cursor.
    xdotool({"mousemove", "300", "180"});
    ASSERT_TRUE(test::iterate_until([&] { return !state->lock()->cursor.has_value(); }));
    EXPECT_EQ(state->lock()->paths.size(), 2u);
    EXPECT_FALSE(state->lock()->drop_awaited);

    xdotool({"mousemove", "480", "200", "sleep", "0.1", "mousemove", "490", "210", "sleep", "0.1",
             "mouseup", "1"});
    ASSERT_TRUE(test::iterate_until([&] { return state->lock()->dropped; }));
    EXPECT_EQ(state->lock()->paths, (Paths{"/tmp/a.png", "/tmp/b c.txt"}));
    EXPECT_EQ(state->lock()->drop_point, (std::pair{490.0, 210.0}));  // where it was let go
    EXPECT_FALSE(state->lock()->drop_awaited);
    test::iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(source.asked_to_delete);
    gtk_widget_destroy(wheel);
}

TEST(WheelDropTarget, AnswersCopyWheneverTheSourceOffersIt) {
    struct Case {
        int offered;
        GdkDragAction expected;
    };
    const Case cases[] = {
        {GDK_ACTION_MOVE, GDK_ACTION_MOVE},  // a GTK source while Shift is held
        {GDK_ACTION_COPY | GDK_ACTION_MOVE, GDK_ACTION_COPY},
        {GDK_ACTION_MOVE | GDK_ACTION_LINK, GDK_ACTION_MOVE},
        {GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK, GDK_ACTION_COPY},
        {GDK_ACTION_LINK, GDK_ACTION_LINK},
        {GDK_ACTION_ASK, GdkDragAction(0)},
        {0, GdkDragAction(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::drop_action_for(GdkDragAction(c.offered)), c.expected) << c.offered;
}

TEST(WheelDropTarget, WithoutAWheelWindowNothingIsRegistered) {
    test::FakeShell shell;
    auto state = std::make_shared<shell::Managed<DropState>>(DropState{});
    auto registered = platform::register_wheel_drop_target(*shell.app, "wheel", state);
    ASSERT_TRUE(registered);
    EXPECT_FALSE(*registered);
}

}  // namespace
}  // namespace orbel
