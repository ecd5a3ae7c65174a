/*
 * Hands a window's scale factor to a callback once at the start and then on GTK's notify signal,
 * moving to the main thread first when called from another.
 */
#include "platform/window_scale.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "shell/gtk_native.hpp"

namespace orbel::platform {

namespace {

using Changed = std::function<void(int)>;

void on_scale_changed(GObject* window, GParamSpec*, gpointer data) {
    (*static_cast<Changed*>(data))(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

void follow(shell::App& app, const std::string& label, Changed changed) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (window == nullptr)
        return;
    // The signal connection owns this heap copy: its destroy notify deletes it once the handler is
    // disconnected.
    auto* kept = new Changed(std::move(changed));
    g_signal_connect_data(
        window, "notify::scale-factor", G_CALLBACK(on_scale_changed), kept,
        [](gpointer data, GClosure*) { delete static_cast<Changed*>(data); }, GConnectFlags(0));
    (*kept)(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

}  // namespace

void follow_window_scale(shell::App& app, const std::string& label, Changed changed) {
    if (app.on_main_thread()) {
        follow(app, label, std::move(changed));
        return;
    }
    // The label is copied because the caller's string may be gone by then; app is held by
    // reference and must outlive the queued call.
    app.dispatch([&app, label, changed = std::move(changed)]() mutable {
        follow(app, label, std::move(changed));
    });
}

}  // namespace orbel::platform
