#pragma once
// Keeps a fixed-size page at the size of its window. WebKit zooms pages by the desktop's font
// resolution (Xft.dpi 192 zooms them 2x); a page laid out in exact pixels for its window would
// then show only its upper-left part, and no longer where it is hit-tested. Any thread.

#include <string>

#include "shell/app.hpp"

namespace orbel::platform {

// From now on, whenever the window `label`'s page loads or the font resolution or window scale
// changes, the web view's zoom is set so the page is as wide, in its own pixels, as the view.
void keep_page_unzoomed(shell::App& app, const std::string& label);

}  // namespace orbel::platform
