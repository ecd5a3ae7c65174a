#include "platform/wheel_shape.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "domain/wheel_geometry.hpp"
#include "shell/gtk_native.hpp"

namespace orbel::platform {

namespace {

// Just beyond the background ring and its stroke at full size.
constexpr double disc_radius = wheel_outer_radius + 6.4 + 1.5;

// The strip of the pager, centred at the bottom (its buttons are 22 pixels high, 6 above the
// bottom edge), with room for "99 / 99".
constexpr cairo_rectangle_int_t pager_strip{126, 340, 120, 30};

constexpr const char* pager_key = "orbel-wheel-pager";

struct RegionUnref {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using Region = std::unique_ptr<cairo_region_t, RegionUnref>;

// The disc, one pixel row at a time.
Region wheel_region(bool pager) {
    Region region(cairo_region_create());
    const int size = static_cast<int>(wheel_size);
    for (int y = 0; y < size; ++y) {
        const double dy = y + 0.5 - wheel_centre;
        if (std::abs(dy) > disc_radius)
            continue;
        const double half = std::sqrt(disc_radius * disc_radius - dy * dy);
        const int left = static_cast<int>(std::floor(wheel_centre - half));
        const int right = static_cast<int>(std::ceil(wheel_centre + half));
        const cairo_rectangle_int_t row{left, y, right - left, 1};
        cairo_region_union_rectangle(region.get(), &row);
    }
    if (pager)
        cairo_region_union_rectangle(region.get(), &pager_strip);
    return region;
}

void apply_shape(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!WEBKIT_IS_WEB_VIEW(child))
        return;
    if (shell::refresh_transparency(GTK_WINDOW(window), WEBKIT_WEB_VIEW(child))) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    const bool pager = g_object_get_data(G_OBJECT(window), pager_key) != nullptr;
    gtk_widget_shape_combine_region(window, wheel_region(pager).get());
}

void on_composited_changed(GdkScreen*, gpointer window) {
    apply_shape(GTK_WIDGET(window));
}

void follow_compositing(shell::App& app, const std::string& label) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (!window)
        return;
    g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(window)), "composited-changed",
                            G_CALLBACK(on_composited_changed), window, GConnectFlags(0));
    apply_shape(GTK_WIDGET(window));
}

void set_pager(shell::App& app, const std::string& label, bool pager) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (!window)
        return;
    const bool had = g_object_get_data(G_OBJECT(window), pager_key) != nullptr;
    if (had == pager)
        return;
    g_object_set_data(G_OBJECT(window), pager_key, pager ? GINT_TO_POINTER(1) : nullptr);
    apply_shape(GTK_WIDGET(window));
}

// Toolkit calls belong on the main thread.
template <class Job>
void on_main(shell::App& app, Job job) {
    if (app.on_main_thread())
        job();
    else
        app.dispatch(std::move(job));
}

}  // namespace

void keep_window_round(shell::App& app, const std::string& label) {
    on_main(app, [&app, label] { follow_compositing(app, label); });
}

void show_pager_in_shape(shell::App& app, const std::string& label, bool pager) {
    on_main(app, [&app, label, pager] { set_pager(app, label, pager); });
}

}  // namespace orbel::platform
