/*
 * Asks a web view's page for its width through a script, then sets the view's zoom from the
 * answer. Loads, width changes, and scale or font resolution changes all lead to the same check.
 * The script's answer arrives later in a callback, which gets the zoom level read at asking time
 * as its heap-allocated data. The handlers are connected on the main thread, directly or by
 * dispatch.
 */
#include "platform/page_zoom.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "shell/gtk_native.hpp"

namespace orbel::platform {

namespace {

// The page's own width in its pixels against the view's width in the window's tells WebKit's zoom
// at the zoom level the question was asked with; answers that come late still give the same level.
void on_page_width(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the level allocated in check_zoom, so each early return below frees it
    // too.
    auto asked_at = std::unique_ptr<double>(static_cast<double*>(data));
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    const double page_width = jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    g_object_unref(value);
    const int view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
    if (!(page_width > 0) || view_width <= 1)
        return;
    // For example, asked at level 1.0, a page 400 wide in a view 800 wide gives 1.0 * 400 / 800 =
    // 0.5, at which the page measures 800. Differences up to 0.01 are left alone, so rounding in
    // the widths does not cause another zoom change.
    const double level = *asked_at * page_width / view_width;
    if (std::abs(level - webkit_web_view_get_zoom_level(view)) > 0.01)
        webkit_web_view_set_zoom_level(view, level);
}

void check_zoom(WebKitWebView* view) {
    if (gtk_widget_get_allocated_width(GTK_WIDGET(view)) <= 1)
        return;  // not laid out yet: checked again once it is
    constexpr const char* script = "window.innerWidth";
    webkit_web_view_evaluate_javascript(view, script, -1, "orbel-zoom", nullptr, nullptr,
                                        on_page_width,
                                        new double(webkit_web_view_get_zoom_level(view)));
}

void on_size_allocate(GtkWidget* view, GdkRectangle* allocation, gpointer) {
    // The last width is kept on the view itself and freed with it. Allocations that change only
    // the height or position ask the page nothing.
    auto* last = static_cast<int*>(g_object_get_data(G_OBJECT(view), "orbel-zoom-width"));
    if (last != nullptr && *last == allocation->width)
        return;
    if (last == nullptr) {
        last = new int(0);
        g_object_set_data_full(G_OBJECT(view), "orbel-zoom-width", last,
                               [](gpointer data) { delete static_cast<int*>(data); });
    }
    *last = allocation->width;
    check_zoom(WEBKIT_WEB_VIEW(view));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED)
        check_zoom(view);
}

void on_changed(GObject*, GParamSpec*, gpointer view) {
    check_zoom(WEBKIT_WEB_VIEW(view));
}

void follow(shell::App& app, const std::string& label) {
    WebKitWebView* view = shell::web_view_of(app, label);
    if (view == nullptr)
        return;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
    g_signal_connect(view, "notify::scale-factor", G_CALLBACK(on_changed), view);
    // The settings object can outlive the view, so this connection is tied to the view and ends
    // with it; a plain one would leave a dangling pointer.
    g_signal_connect_object(gtk_widget_get_settings(GTK_WIDGET(view)), "notify::gtk-xft-dpi",
                            G_CALLBACK(on_changed), view, GConnectFlags(0));
}

}  // namespace

void keep_page_unzoomed(shell::App& app, const std::string& label) {
    if (app.on_main_thread()) {
        follow(app, label);
        return;
    }
    // The label is copied because the caller's string may be gone when this runs; the app is held
    // by reference and must still exist then.
    app.dispatch([&app, label] { follow(app, label); });
}

}  // namespace orbel::platform
