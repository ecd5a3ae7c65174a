// The desktop actions on Linux: files and text on the GTK clipboard, the file manager reached over
// D-Bus, and a terminal emulator started in a folder.
#include "platform/shell_actions.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "domain/path_text.hpp"
#include "platform/program_search.hpp"
#include "shell/main_thread.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";

// Waiting longer than this for the file manager would keep the caller (sometimes the main thread)
// blocked; a file manager started on demand answers well within it.
constexpr int kShowItemsTimeoutMs = 5000;

// The terminals tried in order when ORBEL_TERMINAL (or TERMINAL) names none; x-terminal-emulator is
// the desktop's own choice on Debian and its derivatives.
constexpr std::array kTerminals = {
    "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
    "mate-terminal",       "lxterminal",     "tilix",   "terminator",
    "alacritty",           "kitty",          "foot",    "xterm",
};

fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// A file:// URI for the path's own bytes, so that names that are not UTF-8 still point at the file.
Result<std::string> file_uri(const fs::path& path) {
    g_autoptr(GError) error = nullptr;
    g_autofree char* uri = g_filename_to_uri(absolute_path(path).c_str(), nullptr, &error);
    if (uri == nullptr) {
        return fail("Could not make a file link for " + path_to_text(path) + ": " + error->message);
    }
    return std::string(uri);
}

// ---- clipboard ----

// What the clipboard serves for a file copy, owned by the clipboard until it is replaced.
struct CopiedFiles {
    std::string gnome_copied_files;  // "copy\n" followed by the URIs, one a line
    std::string uri_list;            // the URIs, each ended by CR LF
};

void serve_copied_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* files = static_cast<const CopiedFiles*>(data);
    const std::string& text = info == 0 ? files->gnome_copied_files : files->uri_list;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
}

void release_copied_files(GtkClipboard*, gpointer data) {
    delete static_cast<CopiedFiles*>(data);
}

GtkClipboard* desktop_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr ? nullptr
                              : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

Status offer_files(std::unique_ptr<CopiedFiles> files) {
    GtkClipboard* clipboard = desktop_clipboard();
    if (clipboard == nullptr) {
        return fail("Clipboard is busy.");
    }
    static const GtkTargetEntry targets[] = {
        {const_cast<char*>(kGnomeCopiedFiles), 0, 0},
        {const_cast<char*>(kUriList), 0, 1},
    };
    // On success the clipboard owns `files` and frees it through release_copied_files.
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve_copied_files,
                                     release_copied_files, files.get())) {
        return fail("Could not copy files to the clipboard.");
    }
    files.release();
    return {};
}

Status offer_text(const std::string& text) {
    GtkClipboard* clipboard = desktop_clipboard();
    if (clipboard == nullptr) {
        return fail("Could not reach the clipboard.");
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

// ---- file manager ----

Status show_item_over_dbus(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return fail(error->message);
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        return fail(error->message);
    }
    return {};
}

Status open_with_default_handler(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return fail(error->message);
    }
    return {};
}

// ---- terminal ----

// A terminal named in ORBEL_TERMINAL (or TERMINAL) must be an absolute path or a program found in
// PATH's absolute folders; anything else is never started, since the spawn would look it up itself
// through relative PATH entries too.
Result<fs::path> chosen_terminal(std::string_view variable, std::string_view chosen) {
    const fs::path named(chosen);
    if (named.is_absolute())
        return named;
    if (chosen.find('/') == std::string_view::npos) {
        if (auto found = find_program(chosen))
            return std::move(*found);
    }
    return fail("The terminal " + lossy_utf8(chosen) + " named in " + std::string(variable) +
                " was not found; give its absolute path.");
}

Result<fs::path> choose_terminal() {
    for (const char* variable : {"ORBEL_TERMINAL", "TERMINAL"}) {
        const char* chosen = std::getenv(variable);
        if (chosen != nullptr && *chosen != '\0')
            return chosen_terminal(variable, chosen);
    }
    for (const char* name : kTerminals) {
        if (auto found = find_program(name))
            return std::move(*found);
    }
    return fail("No terminal emulator was found; set ORBEL_TERMINAL to the one to use.");
}

// The terminal's own name: links such as x-terminal-emulator are followed to the program they
// stand for, and Debian's ".wrapper" scripts count as the terminal they wrap.
std::string terminal_name(const fs::path& terminal) {
    fs::path program = terminal;
    std::error_code ec;
    if (const fs::path real = fs::canonical(program, ec); !ec)
        program = real;
    std::string name = program.filename().string();
    if (name.ends_with(".wrapper"))
        name.resize(name.size() - std::string_view(".wrapper").size());
    return lossy_utf8(name.empty() ? terminal.native() : name);
}

}  // namespace

Status copy_files_to_clipboard(const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        return fail("Nothing to copy.");
    }
    auto files = std::make_unique<CopiedFiles>();
    files->gnome_copied_files = "copy";
    for (const fs::path& path : paths) {
        Result<std::string> uri = file_uri(path);
        if (!uri) {
            return uri.failure();
        }
        files->gnome_copied_files += "\n" + *uri;
        files->uri_list += *uri + "\r\n";
    }
    return shell::run_on_main_thread([&files] { return offer_files(std::move(files)); });
}

Status copy_paths_as_text(const std::vector<fs::path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += (i == 0 ? "" : "\n") + path_to_text(paths[i]);
    }
    return shell::run_on_main_thread([&text] { return offer_text(text); });
}

Status reveal_in_file_manager(const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        return fail("Nothing to reveal");
    }
    const fs::path& first = paths.front();
    Result<std::string> uri = file_uri(first);
    if (!uri) {
        return uri.failure();
    }
    if (show_item_over_dbus(*uri)) {
        return {};
    }
    // No file manager answers on the bus: open the folder that holds the item instead.
    Result<std::string> folder = file_uri(absolute_path(first).parent_path());
    if (!folder) {
        return folder.failure();
    }
    return open_with_default_handler(*folder);
}

Result<std::string> open_terminal_at(const fs::path& folder) {
    const auto terminal = choose_terminal();
    if (!terminal) {
        return terminal.failure();
    }
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // The folder is only ever the working directory: it never passes through a shell. An empty
    // folder is the folder of a relative file name, the program's own working directory.
    if (!folder.empty()) {
        g_subprocess_launcher_set_cwd(launcher, folder.c_str());
    }
    const char* argv[] = {terminal->c_str(), nullptr};
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    if (process == nullptr) {
        return fail(error->message);
    }
    return terminal_name(*terminal);
}

}  // namespace orbel
