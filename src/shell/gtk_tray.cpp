#include "shell/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <list>
#include <system_error>

namespace orbel::shell {

namespace {

struct EntryHandler {
    std::string id;
    GtkTray::MenuHandler* on_menu;
};

void on_entry(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<EntryHandler*>(data);
    (*entry->on_menu)(entry->id);
}

// The indicator protocol names its icon by file: the picture is written as a PNG into a
// private folder that lives as long as the tray.
Result<std::filesystem::path> write_icon(const TrayConfig& config) {
    const Picture& icon = config.icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return fail("the tray picture has no pixels");
    GError* error = nullptr;
    char* folder = g_dir_make_tmp("orbel-tray-XXXXXX", &error);
    if (!folder) {
        std::string message = error->message;
        g_error_free(error);
        return fail("could not make a folder for the tray icon: " + message);
    }
    std::filesystem::path dir(folder);
    g_free(folder);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    std::filesystem::path file = dir / (config.id + ".png");
    bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error->message;
        g_error_free(error);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return fail("could not write the tray icon: " + message);
    }
    return dir;
}

}  // namespace

struct GtkTray::Parts {
    MenuHandler on_menu;
    std::list<EntryHandler> entries;
    std::filesystem::path icon_dir;
    GtkWidget* menu = nullptr;
    AppIndicator* indicator = nullptr;

    ~Parts() {
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
        std::error_code ignored;
        if (!icon_dir.empty())
            std::filesystem::remove_all(icon_dir, ignored);
    }
};

Result<std::unique_ptr<GtkTray>> GtkTray::create(const TrayConfig& config, MenuHandler on_menu) {
    auto icon_dir = write_icon(config);
    if (!icon_dir)
        return icon_dir.failure();
    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->parts_ = std::make_unique<Parts>();
    Parts& parts = *tray->parts_;
    parts.on_menu = std::move(on_menu);
    parts.icon_dir = *icon_dir;

    parts.menu = gtk_menu_new();
    g_object_ref_sink(parts.menu);
    for (const auto& entry : config.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        auto& handler = parts.entries.emplace_back(EntryHandler{entry.id, &parts.on_menu});
        g_signal_connect(item, "activate", G_CALLBACK(on_entry), &handler);
        gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), item);
        gtk_widget_show(item);
    }

    // Without a StatusNotifier host the library falls back to an XEmbed status icon and looks for
    // the icon folder in the default icon theme's search path; while the folder is missing there
    // that search reads past the end of the path list and can crash. Listing the folder first
    // keeps the search inside the list, and the status icon finds the picture there.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), parts.icon_dir.c_str());
    parts.indicator = app_indicator_new_with_path(config.id.c_str(), config.id.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  parts.icon_dir.c_str());
    if (!parts.indicator)
        return fail("could not create the tray icon");
    app_indicator_set_menu(parts.indicator, GTK_MENU(parts.menu));
    app_indicator_set_status(parts.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray() = default;

}  // namespace orbel::shell
