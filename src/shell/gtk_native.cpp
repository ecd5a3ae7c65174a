/*
 * Finds the GTK objects behind a window label by downcasting the app's backend; any other kind of
 * backend gives nullptr, like an unknown label.
 */
#include "shell/gtk_native.hpp"

#include "shell/gtk_backend.hpp"

namespace orbel::shell {

GtkWindow* gtk_window_of(App& app, const std::string& label) {
    auto* backend = dynamic_cast<GtkBackend*>(&app.backend());
    return backend ? backend->native_window(label) : nullptr;
}

WebKitWebView* web_view_of(App& app, const std::string& label) {
    auto* backend = dynamic_cast<GtkBackend*>(&app.backend());
    return backend ? backend->native_view(label) : nullptr;
}

}  // namespace orbel::shell
