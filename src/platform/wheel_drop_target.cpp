#include "platform/wheel_drop_target.hpp"

#include <gtk/gtk.h>

#include "shell/gtk_native.hpp"

namespace orbel::platform {

namespace {

using Point = std::pair<double, double>;

// The target's memory of the drag in progress. Lives as long as the window.
struct DropTarget {
    std::shared_ptr<shell::Managed<DropState>> state;
    bool entered = false;        // a drag is over the window
    bool enter_pending = false;  // the file list of the drag that entered is on its way
    bool drop_pending = false;   // the file list of a release is on its way
    Point point{0, 0};           // the drag's latest screen position
};

// GTK reports drag positions relative to a window whose cached origin some window managers get
// wrong; the drag's pointer device always knows the true screen position. Both are in the
// toolkit's scaled pixels; the wheel speaks physical ones.
Point screen_point(GtkWidget* widget, GdkDragContext* context, int x, int y) {
    const double scale = gtk_widget_get_scale_factor(widget);
    if (GdkDevice* device = gdk_drag_context_get_device(context)) {
        double screen_x = 0, screen_y = 0;
        gdk_device_get_position_double(device, nullptr, &screen_x, &screen_y);
        return {screen_x * scale, screen_y * scale};
    }
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
    return {(origin_x + x) * scale, (origin_y + y) * scale};
}

GdkDragAction answer(GdkDragContext* context, DropEffect effect) {
    if (effect == DropEffect::none)
        return GdkDragAction(0);
    return drop_action_for(gdk_drag_context_get_actions(context));
}

std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    return paths;
}

template <class Operation>
auto with_state(DropTarget& target, Operation operation) {
    auto state = target.state->lock();
    return operation(*state);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
    auto& target = *static_cast<DropTarget*>(data);
    target.point = screen_point(widget, context, x, y);
    if (!target.entered) {
        target.entered = true;
        const GdkAtom type = gtk_drag_dest_find_target(widget, context, nullptr);
        if (type == GDK_NONE) {
            with_state(target,
                       [&](DropState& s) { return drop_target_enter(s, {}, target.point); });
        } else {
            target.enter_pending = true;
            gtk_drag_get_data(widget, context, type, time);
        }
        gdk_drag_status(context, answer(context, DropEffect::copy), time);
        return TRUE;
    }
    if (target.enter_pending) {
        gdk_drag_status(context, answer(context, DropEffect::copy), time);
        return TRUE;
    }
    const DropEffect effect =
        with_state(target, [&](DropState& s) { return drop_target_over(s, target.point); });
    gdk_drag_status(context, answer(context, effect), time);
    return TRUE;
}

// GTK also reports a leave just before a drop, while handling the drop's own event.
bool leaving_for_a_drop() {
    GdkEvent* event = gtk_get_current_event();
    const bool dropping = event != nullptr && event->type == GDK_DROP_START;
    if (event != nullptr)
        gdk_event_free(event);
    return dropping;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto& target = *static_cast<DropTarget*>(data);
    target.entered = false;
    target.enter_pending = false;
    const bool dropping = leaving_for_a_drop();
    with_state(target, [&](DropState& s) {
        drop_target_leave(s, dropping);
        return 0;
    });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
    auto& target = *static_cast<DropTarget*>(data);
    // Where the button came up: a quick release lands somewhere no motion has reported yet.
    target.point = screen_point(widget, context, x, y);
    const GdkAtom type = gtk_drag_dest_find_target(widget, context, nullptr);
    if (type == GDK_NONE) {
        with_state(target, [&](DropState& s) {
            drop_target_drop_started(s, target.point);
            return drop_target_drop(s, {});
        });
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    // The file list comes later; until then the wheel must wait for it.
    with_state(target, [&](DropState& s) {
        drop_target_drop_started(s, target.point);
        return 0;
    });
    target.drop_pending = true;
    gtk_drag_get_data(widget, context, type, time);
    return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto& target = *static_cast<DropTarget*>(data);
    if (target.drop_pending) {
        target.drop_pending = false;
        target.enter_pending = false;
        auto paths = paths_of(selection);
        with_state(target, [&](DropState& s) { return drop_target_drop(s, std::move(paths)); });
        gtk_drag_finish(context, TRUE, FALSE, time);
        return;
    }
    if (target.enter_pending) {
        target.enter_pending = false;
        auto paths = paths_of(selection);
        with_state(target, [&](DropState& s) {
            return drop_target_enter(s, std::move(paths), target.point);
        });
    }
}

}  // namespace

GdkDragAction drop_action_for(GdkDragAction offered) {
    for (GdkDragAction action : {GDK_ACTION_COPY, GDK_ACTION_MOVE, GDK_ACTION_LINK})
        if (offered & action)
            return action;
    return GdkDragAction(0);
}

Status attach_drop_target(GtkWidget* widget,
                          std::shared_ptr<shell::Managed<DropState>> drop_state) {
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    // No default handling: every motion, leave and drop is answered here.
    gtk_drag_dest_set(widget, GtkDestDefaults(0), &uri_list, 1,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    if (gtk_drag_dest_get_target_list(widget) == nullptr)
        return fail("the window takes no drags");

    auto* target = new DropTarget{std::move(drop_state)};
    g_object_set_data_full(G_OBJECT(widget), "orbel-wheel-drop-target", target,
                           [](gpointer data) { delete static_cast<DropTarget*>(data); });
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), target);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), target);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), target);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), target);
    return {};
}

Result<bool> register_wheel_drop_target(shell::App& app, const std::string& label,
                                        std::shared_ptr<shell::Managed<DropState>> drop_state) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (window == nullptr)
        return false;
    if (auto attached = attach_drop_target(GTK_WIDGET(window), std::move(drop_state)); !attached)
        return attached.failure();
    return true;
}

}  // namespace orbel::platform
