#include "platform/wheel_shape.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <functional>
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

// What the outline follows, kept on the window (main thread only).
struct Outline {
    bool pager = false;
    bool veiled = false;
    bool rehearsing = false;   // mapped, veiled, only to have the page drawn once
    bool drawn = false;        // the page has said the show is on screen whole
    bool page_loaded = false;  // its page has loaded, and not been lost since
    unsigned shows = 0;        // counts the veils, so a late answer can tell it is stale
    std::uint64_t show = 0;    // the owner's number of the show the veil is for
    std::function<void()> send_rehearsal;  // sends the page a real wheel to draw unseen
    WheelDrawn on_drawn;  // told when the page has shown a show whole, or that none is
};

constexpr const char* outline_key = "orbel-wheel-outline";

// A veiled window shows itself anyway after this long without the page's word: only a page that
// no longer answers at all takes it. Such a wheel was never seen drawn and takes no drop as a
// choice (its owner is not told it is drawn), but it is the window under the pointer again: a
// release over it lands on it, rather than passing through to whatever lies beneath.
constexpr guint reveal_fallback_ms = 1500;

// The page runs its frames (it is shown and drawing) once two have begun.
constexpr const char* frames_script =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

// The page's word that the last render shows whole on screen; false while its script has not
// run yet (the page still loading).
constexpr const char* whole_script =
    "if (typeof window.orbelWheelWhole !== 'function') return false;"
    "return await window.orbelWheelWhole();";

Outline& outline_of(GtkWidget* window) {
    auto* outline = static_cast<Outline*>(g_object_get_data(G_OBJECT(window), outline_key));
    if (outline == nullptr) {
        outline = new Outline;
        g_object_set_data_full(G_OBJECT(window), outline_key, outline,
                               [](gpointer data) { delete static_cast<Outline*>(data); });
    }
    return *outline;
}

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

WebKitWebView* view_of(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// The cut holds with or without a compositor: the window is opaque, so without it the square's
// corners would show black, and a compositor that draws shadows would draw them around the square.
void apply_shape(GtkWidget* window) {
    const Outline& outline = outline_of(window);
    if (outline.veiled) {
        // One pixel in the middle of the hub, which is clear in every picture: a window with
        // nothing to show counts as hidden, and its page would not draw.
        const cairo_rectangle_int_t centre{static_cast<int>(wheel_centre),
                                           static_cast<int>(wheel_centre), 1, 1};
        const Region pixel(cairo_region_create_rectangle(&centre));
        const Region nothing(cairo_region_create());
        gtk_widget_shape_combine_region(window, pixel.get());
        gtk_widget_input_shape_combine_region(window, nothing.get());
        return;
    }
    const Region region = wheel_region(outline.pager);
    gtk_widget_shape_combine_region(window, region.get());
    gtk_widget_input_shape_combine_region(window, region.get());
}

// A reference to the window for a callback that comes later, with the show it was made for.
struct Pending {
    GtkWidget* window;
    unsigned show;

    static Pending* make(GtkWidget* window) {
        return new Pending{GTK_WIDGET(g_object_ref(window)), outline_of(window).shows};
    }
    // The show is the last one and still waits for its page's word: veiled, or unveiled
    // by the fallback.
    bool current() const {
        const Outline& outline = outline_of(window);
        return outline.shows == show && (outline.veiled || !outline.drawn);
    }
    static void end(Pending* pending) {
        g_object_unref(pending->window);
        delete pending;
    }
};

void unveil(GtkWidget* window) {
    outline_of(window).veiled = false;
    apply_shape(window);
}

// The page said the show is on screen whole: the user sees what a drop on it would choose.
void unveil_drawn(GtkWidget* window) {
    Outline& outline = outline_of(window);
    outline.drawn = true;
    unveil(window);
    if (outline.on_drawn)
        outline.on_drawn(outline.show);
}

void veil(GtkWidget* window, bool rehearsal = false, std::uint64_t show = 0) {
    Outline& outline = outline_of(window);
    outline.veiled = true;
    outline.rehearsing = rehearsal;
    outline.drawn = false;
    ++outline.shows;
    if (!rehearsal)
        outline.show = show;
    apply_shape(window);
}

// Runs `done` (with the pending show) once `script` has answered in the page.
void ask_page(GtkWidget* window, const char* script, GAsyncReadyCallback done) {
    WebKitWebView* view = view_of(window);
    if (view == nullptr)
        return;
    webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr,
                                                   nullptr, done, Pending::make(window));
}

// Whether the page answered true; an error (a page still loading) is no.
bool page_said_yes(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    bool yes = false;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error)) {
        yes = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        g_object_unref(value);
    }
    if (error != nullptr)
        g_error_free(error);
    return yes;
}

// A page that could not answer yet is asked again once it has loaded.
void on_show_whole(GObject* view, GAsyncResult* result, gpointer data) {
    const bool whole = page_said_yes(view, result);
    auto* pending = static_cast<Pending*>(data);
    if (whole && pending->current())
        unveil_drawn(pending->window);
    Pending::end(pending);
}

gboolean on_reveal_fallback(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->current() && outline_of(pending->window).veiled)
        unveil(pending->window);
    return G_SOURCE_REMOVE;
}

// A page still loading is not asked (its load's end asks it), nor is the fallback's time counted
// while it loads. A wheel the fallback unveiled is asked again at each render, until its page
// says it is drawn.
void reveal_when_whole(GtkWidget* window) {
    const Outline& outline = outline_of(window);
    if (outline.rehearsing || outline.drawn)
        return;  // a render while rehearsing is the page's own, from its loading
    if (!outline.page_loaded)
        return;
    if (outline.veiled)
        g_timeout_add_full(G_PRIORITY_DEFAULT, reveal_fallback_ms, on_reveal_fallback,
                           Pending::make(window),
                           [](gpointer data) { Pending::end(static_cast<Pending*>(data)); });
    ask_page(window, whole_script, on_show_whole);
}

// The first show of a web view costs it far more than later ones: mapping it, and drawing the
// wheel's shapes and texts for the first time. The rehearsal pays that once, unseen, right after
// the page has loaded: the window is mapped veiled, the page is sent a real wheel once it draws,
// and the window hides again once that wheel shows whole. A show in the meantime ends it.
void on_rehearsal_whole(GObject* view, GAsyncResult* result, gpointer data) {
    (void)page_said_yes(view, result);
    auto* pending = static_cast<Pending*>(data);
    if (pending->current())
        gtk_widget_hide(pending->window);
    Pending::end(pending);
}

void on_rehearsal_drawing(GObject* view, GAsyncResult* result, gpointer data) {
    (void)page_said_yes(view, result);
    auto* pending = static_cast<Pending*>(data);
    if (pending->current()) {
        if (const auto& send = outline_of(pending->window).send_rehearsal)
            send();
        ask_page(pending->window, whole_script, on_rehearsal_whole);
    }
    Pending::end(pending);
}

// A show has been asked for and not yet revealed: its veil is up, while the window itself may
// still be waiting for the show to map it.
bool show_under_way(GtkWidget* window) {
    const Outline& outline = outline_of(window);
    return gtk_widget_get_visible(window) || (outline.veiled && !outline.rehearsing);
}

// The page's process ended: what the window showed is gone. A shown wheel is veiled until its page,
// loaded again, has drawn it anew (the page asks for the current wheel as it starts); a
// rehearsal is given up and held again after the load.
gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    Outline& outline = outline_of(window);
    outline.page_loaded = false;
    if (outline.rehearsing) {
        ++outline.shows;  // its late answers are stale
        outline.veiled = false;
        outline.rehearsing = false;
        gtk_widget_hide(window);
        return FALSE;
    }
    if (!gtk_widget_get_visible(window))
        return FALSE;
    veil(window, false, outline.show);
    if (outline.on_drawn)
        outline.on_drawn(0);
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    outline_of(window).page_loaded = event == WEBKIT_LOAD_FINISHED;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (show_under_way(window)) {
        // A show came while the page loaded: its render waited for the page, and so does the
        // reveal. A rehearsal now would take its window.
        reveal_when_whole(window);
        return;
    }
    veil(window, true);
    gtk_widget_show(window);
    ask_page(window, frames_script, on_rehearsal_drawing);
}

void cut_to_outline(shell::App& app, const std::string& label, std::function<void()> send_rehearsal,
                    WheelDrawn drawn) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (!window)
        return;
    Outline& outline = outline_of(GTK_WIDGET(window));
    outline.send_rehearsal = std::move(send_rehearsal);
    outline.on_drawn = std::move(drawn);
    if (WebKitWebView* view = view_of(GTK_WIDGET(window))) {
        g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), window,
                                GConnectFlags(0));
        g_signal_connect_object(view, "web-process-terminated",
                                G_CALLBACK(on_web_process_terminated), window, GConnectFlags(0));
    }
    apply_shape(GTK_WIDGET(window));
}

void set_pager(shell::App& app, const std::string& label, bool pager) {
    GtkWindow* window = shell::gtk_window_of(app, label);
    if (!window)
        return;
    Outline& outline = outline_of(GTK_WIDGET(window));
    if (outline.pager == pager)
        return;
    outline.pager = pager;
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

void keep_window_round(shell::App& app, const std::string& label,
                       std::function<void()> send_rehearsal, WheelDrawn drawn) {
    on_main(app,
            [&app, label, send = std::move(send_rehearsal), drawn = std::move(drawn)]() mutable {
                cut_to_outline(app, label, std::move(send), std::move(drawn));
            });
}

void show_pager_in_shape(shell::App& app, const std::string& label, bool pager) {
    on_main(app, [&app, label, pager] { set_pager(app, label, pager); });
}

void veil_wheel(shell::App& app, const std::string& label, std::uint64_t show) {
    on_main(app, [&app, label, show] {
        if (GtkWindow* window = shell::gtk_window_of(app, label))
            veil(GTK_WIDGET(window), false, show);
    });
}

void reveal_wheel_when_drawn(shell::App& app, const std::string& label) {
    on_main(app, [&app, label] {
        if (GtkWindow* window = shell::gtk_window_of(app, label))
            reveal_when_whole(GTK_WIDGET(window));
    });
}

}  // namespace orbel::platform
