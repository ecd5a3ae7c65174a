#include "platform/page_zoom.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "shell/gtk_native.hpp"

namespace orbel::platform {

namespace {

// The page's device pixel ratio is the window's scale times WebKit's own zoom.
void on_ratio(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    const double ratio = jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    g_object_unref(value);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    if (!(ratio > 0) || scale < 1)
        return;
    const double zoom = ratio / scale;
    if (std::abs(zoom - 1) > 0.01)
        webkit_web_view_set_zoom_level(view, webkit_web_view_get_zoom_level(view) / zoom);
}

void check_zoom(WebKitWebView* view) {
    constexpr const char* script = "window.devicePixelRatio";
    webkit_web_view_evaluate_javascript(view, script, -1, "orbel-zoom", nullptr, nullptr, on_ratio,
                                        nullptr);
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
    g_signal_connect(view, "notify::scale-factor", G_CALLBACK(on_changed), view);
    g_signal_connect_object(gtk_widget_get_settings(GTK_WIDGET(view)), "notify::gtk-xft-dpi",
                            G_CALLBACK(on_changed), view, GConnectFlags(0));
}

}  // namespace

void keep_page_unzoomed(shell::App& app, const std::string& label) {
    if (app.on_main_thread()) {
        follow(app, label);
        return;
    }
    app.dispatch([&app, label] { follow(app, label); });
}

}  // namespace orbel::platform
