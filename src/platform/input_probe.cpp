/*
 * Builds one Sample from the answers of an InputProbe, and turns the text of a URI list into local
 * paths. The window class decides whether the probe is asked for dragged files at all. Nothing is
 * kept between calls.
 */
#include "platform/input_probe.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

namespace orbel::platform {

Sample sample_input(InputProbe& probe, std::chrono::system_clock::time_point now) {
    Sample sample;
    // Must stay ahead of dragged_files(), which may rely on the cursor read here.
    const PointerReading pointer = probe.pointer();
    sample.button_down = pointer.button_down;
    sample.modifier_mask = pointer.modifier_mask;
    sample.escape_down = probe.escape_down();
    sample.clipboard_sequence = probe.clipboard_sequence();
    if (sample.button_down) {
        const auto window_class = probe.foreground_class();
        if (window_class && is_file_manager_class(*window_class))
            sample.files = probe.dragged_files();
    }
    sample.timestamp = seconds_since_epoch(now);
    // An unreadable cursor becomes 0, 0, which the Sample cannot tell from a pointer really at
    // that spot.
    sample.cursor = pointer.cursor.value_or(std::pair{0.0, 0.0});
    sample.files_available = !sample.files.empty();
    return sample;
}

bool is_file_manager_class(std::string_view window_class) {
    static constexpr std::array<std::string_view, 9> classes = {
        "Pcmanfm", "pcmanfm-qt", "org.gnome.Nautilus", "Nautilus", "Thunar", "Nemo", "Caja",
        "dolphin", "Spacefm"};
    // Compares whole names with case: "Nautilus" matches, "nautilus" does not.
    return std::find(classes.begin(), classes.end(), window_class) != classes.end();
}

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text) {
    std::vector<std::filesystem::path> paths;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The rest is cut off before any `continue`, so skipped lines also move the loop forward.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Lines of a URI list end in CRLF; a "\r" left on would become part of the path.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        // GLib needs a NUL-terminated string, which a view into the text does not give.
        const std::string uri(line);
        // Gives null for a URI that is not a local file, such as an http one. The returned string
        // belongs to the caller and is freed after the path has copied it.
        if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    return paths;
}

}  // namespace orbel::platform
