#pragma once
// The toolkit objects behind a window, for platform code that must work with them directly
// (the wheel's drop target). Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app.hpp"

namespace orbel::shell {

// nullptr when there is no window of that label.
GtkWindow* gtk_window_of(App& app, const std::string& label);
WebKitWebView* web_view_of(App& app, const std::string& label);

// For a window made transparent: a clear web view, drawn accelerated, where the screen is
// composited, the window has an alpha visual and the user allows accelerated drawing; else an
// opaque black one drawn without acceleration. True when the window is really transparent;
// otherwise its owner should cut it to its outline. Call again when the compositing changes.
bool refresh_transparency(GtkWindow* window, WebKitWebView* view);

}  // namespace orbel::shell
