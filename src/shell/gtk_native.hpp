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

}  // namespace orbel::shell
