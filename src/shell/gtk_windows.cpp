// Windows by label: a GtkWindow holding a WebKitWebView that shows an embedded page, with the
// bridge script installed before the page's own scripts and its messages answered with a reply.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/assets.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/gtk_native.hpp"

namespace orbel::shell {

namespace {

constexpr const char* bridge_channel = "orbel";

template <class T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object)
            g_object_unref(object);
    }
};

// Keeps the reply and its script context alive until the command answers.
struct PendingReply {
    std::unique_ptr<WebKitScriptMessageReply, decltype(&webkit_script_message_reply_unref)> reply;
    std::unique_ptr<JSCContext, GObjectUnref<JSCContext>> context;
};

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    // Only the program's own pages may reach the commands.
    if (!is_own_page(webkit_web_view_get_uri(slot->view))) {
        webkit_script_message_reply_return_error_message(reply, "This page may not use Orbel.");
        return TRUE;
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    auto pending = std::make_shared<PendingReply>(
        PendingReply{{webkit_script_message_reply_ref(reply), &webkit_script_message_reply_unref},
                     std::unique_ptr<JSCContext, GObjectUnref<JSCContext>>(
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
    slot->backend->host().page_message(
        slot->label, text ? text.get() : "", [pending](Result<std::string> answer) {
            if (answer) {
                std::unique_ptr<JSCValue, GObjectUnref<JSCValue>> result(
                    jsc_value_new_string(pending->context.get(), answer->c_str()));
                webkit_script_message_reply_return_value(pending->reply.get(), result.get());
            } else {
                webkit_script_message_reply_return_error_message(pending->reply.get(),
                                                                 answer.error().c_str());
            }
        });
    return TRUE;
}

// Pages stay on the program's own pages: links elsewhere and dropped files open nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !is_own_page(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// How long a window waiting for its page waits before it shows anyway: a page that never
// finishes loading must not keep its window away.
constexpr guint page_wait_ms = 4000;

// Whether the first mouse button is held: someone is dragging (out of the file manager, say) or
// selecting somewhere.
bool button_held(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    if (pointer == nullptr || root == nullptr)
        return false;
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

void show_now(GtkBackend::Slot& slot) {
    slot.show_waiting = false;
    if (slot.show_fallback != 0) {
        g_source_remove(slot.show_fallback);
        slot.show_fallback = 0;
    }
    // A window that shows up in the middle of a drag (the main window once its page has loaded,
    // moments after the start) must not take the focus from the window the drag came out of.
    GtkWidget* widget = GTK_WIDGET(slot.window);
    const bool focus_on_map = gtk_window_get_focus_on_map(slot.window);
    const bool quietly = focus_on_map && button_held(widget);
    if (quietly)
        gtk_window_set_focus_on_map(slot.window, FALSE);
    gtk_widget_show(widget);
    if (quietly)
        gtk_window_set_focus_on_map(slot.window, TRUE);
}

gboolean on_page_wait_over(gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    slot->show_fallback = 0;
    slot->page_waited = true;
    if (slot->show_waiting && slot->page_committed)
        show_now(*slot);
    return G_SOURCE_REMOVE;
}

// Whether a show may map the window now. A web view mapped while its page has not yet committed
// takes its web process down: WebKit's web process crashes on what the view's first show sends
// it, and on a busy machine a drag in the program's first second, which shows the wheel, did so
// every time. So no window shows before its page has committed; one that waits for its page
// waits for the load, or for the fallback timer.
bool ready_to_show(const GtkBackend::Slot& slot) {
    if (!slot.page_committed)
        return false;
    return !slot.wait_for_page || slot.page_loaded || slot.page_waited;
}

// Shows the window now, or once its page can be shown.
void show_window(GtkBackend::Slot& slot) {
    if (ready_to_show(slot)) {
        show_now(slot);
        return;
    }
    slot.show_waiting = true;
    if (slot.wait_for_page && !slot.page_waited && slot.show_fallback == 0)
        slot.show_fallback = g_timeout_add(page_wait_ms, on_page_wait_over, &slot);
}

// How long a view stays off the screen when its first show is done again: long enough for WebKit
// to hear that it went.
constexpr guint view_away_ms = 100;

gboolean on_view_back(gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    slot->view_return = 0;
    gtk_widget_set_child_visible(GTK_WIDGET(slot->view), TRUE);
    return G_SOURCE_REMOVE;
}

// On a loaded machine WebKit may leave a page that is shown for the first time undrawn for good,
// its web process idle, while the same window minimised and restored is drawn at once. So the
// first show of a loaded page is done the way a restore does it: the view leaves the screen
// and comes back, and WebKit draws it anew. The window shows the page's colour meanwhile.
void redraw_first_show(GtkBackend::Slot& slot) {
    if (!slot.redraw_first_show || slot.first_show_redrawn || !slot.page_loaded ||
        !gtk_widget_get_mapped(GTK_WIDGET(slot.window)))
        return;
    slot.first_show_redrawn = true;
    gtk_widget_set_child_visible(GTK_WIDGET(slot.view), FALSE);
    if (slot.view_return == 0)
        slot.view_return = g_timeout_add(view_away_ms, on_view_back, &slot);
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    redraw_first_show(*static_cast<GtkBackend::Slot*>(data));
    return FALSE;
}

void hide_window(GtkBackend::Slot& slot) {
    slot.show_waiting = false;
    gtk_widget_hide(GTK_WIDGET(slot.window));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        slot->page_committed = true;
    if (event == WEBKIT_LOAD_FINISHED && !slot->page_loaded) {
        slot->page_committed = true;
        slot->page_loaded = true;
        for (const auto& script : std::exchange(slot->waiting_scripts, {}))
            evaluate(view, script);
    }
    if (slot->show_waiting && ready_to_show(*slot))
        show_now(*slot);
    if (event == WEBKIT_LOAD_FINISHED)
        redraw_first_show(*slot);
}

// The page's process ended (it crashed, or the system took its memory back): the window would
// stay an empty page until the program restarts. The page is loaded again in a new process, and
// what is sent to it meanwhile waits for it, as at the start; the program's own state is untouched.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                         : "was ended";
    std::fprintf(stderr, "Orbel: the page of the window \"%s\" %s; loading it again.\n",
                 slot->label.c_str(), why);
    slot->page_committed = false;
    slot->page_loaded = false;
    slot->page_waited = false;
    slot->first_show_redrawn = false;
    webkit_web_view_load_uri(view, slot->page_uri.c_str());
    return FALSE;
}

constexpr const char* background_key = "orbel-background";

const GdkRGBA* background_of(GtkWidget* widget) {
    return static_cast<const GdkRGBA*>(g_object_get_data(G_OBJECT(widget), background_key));
}

// Until the page draws, the window and the view show the page's own background instead of the
// toolkit's light grey.
gboolean paint_background(GtkWidget* widget, cairo_t* cairo, gpointer) {
    if (const GdkRGBA* colour = background_of(widget)) {
        gdk_cairo_set_source_rgba(cairo, colour);
        cairo_paint(cairo);
    }
    return FALSE;
}

// Even before the toolkit's first frame, the X server fills the newly mapped window with the
// page's colour rather than leaving what lay beneath.
void fill_before_first_frame(GtkWidget* widget, gpointer) {
    if (const GdkRGBA* colour = background_of(widget))
        set_window_fill(widget, *colour);
}

void use_background(GtkWindow* window, WebKitWebView* view, const std::string& css_colour) {
    GdkRGBA colour;
    if (css_colour.empty() || !gdk_rgba_parse(&colour, css_colour.c_str()))
        return;
    webkit_web_view_set_background_color(view, &colour);
    g_object_set_data_full(G_OBJECT(window), background_key, gdk_rgba_copy(&colour),
                           reinterpret_cast<GDestroyNotify>(gdk_rgba_free));
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(paint_background), nullptr);
    g_signal_connect_after(window, "realize", G_CALLBACK(fill_before_first_frame), nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    return slot->backend->host().close_requested(slot->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* slot = static_cast<GtkBackend::Slot*>(data);
    // forget_window frees the slot: copy what is needed first.
    GtkBackend* backend = slot->backend;
    std::string label = slot->label;
    backend->forget_window(label);
    backend->host().window_destroyed(label);
}

// Files dropped on a window reach its page as paths. The drop always finishes without
// deleting the source, whatever action the file manager offered.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE)
        return FALSE;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                  guint time, gpointer user) {
    auto* slot = static_cast<GtkBackend::Slot*>(user);
    std::vector<std::filesystem::path> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        slot->backend->host().files_dropped(slot->label, paths);
}

void accept_file_drops(GtkBackend::Slot& slot) {
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(GTK_WIDGET(slot.window),
                      GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT),
                      &uri_list, 1,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(slot.window, "drag-drop", G_CALLBACK(on_drag_drop), &slot);
    g_signal_connect(slot.window, "drag-data-received", G_CALLBACK(on_drag_data), &slot);
}

Result<WebKitUserContentManager*> bridge_content_manager() {
    auto bridge = find_asset("bridge.js");
    if (!bridge)
        return fail("the page bridge is not built into the program");
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bridge->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_channel,
                                                                           nullptr);
    return manager;
}

// A window whose page has clear parts (the wheel's corners) is cut to its outline by its owner
// with the X Shape extension, on every desktop. Its page is drawn over opaque black rather than
// left see-through: drawn without acceleration, WebKit blends each frame's translucent pixels over
// the frame before, so a window blended over the desktop by a compositor would keep ghosts of
// earlier frames. Black is what a desktop without a compositor shows of clear pixels anyway, and
// being opaque, every frame covers the one before.
void make_transparent(GtkWindow* window, WebKitWebView* view) {
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    const GdkRGBA background{0, 0, 0, 1.0};
    webkit_web_view_set_background_color(view, &background);
}

// The pages' web context: the embedded pages on their scheme, and no caches of a browser, since
// the pages come from memory and never from the network.
WebKitWebContext* page_context() {
    WebKitWebContext* context = webkit_web_context_get_default();
    register_page_scheme(context);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// Pages draw without hardware acceleration, whatever the environment asks: accelerated drawing
// costs the web process about 120 MiB more while idle, and the pages are small enough that the
// processor draws them at once. It would not draw the wheel right either: cut to its disc, an
// accelerated view leaves out the pager below it, and a re-shown wheel may first show the last
// drag's picture.
void draw_without_acceleration(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

bool is_own_page(const char* uri) {
    return uri && std::string_view(uri).starts_with(page_origin);
}

Status GtkBackend::create_window(const WindowConfig& config) {
    if (!find_asset(config.page))
        return fail("the page " + config.page + " is not built into the program");
    auto manager = bridge_content_manager();
    if (!manager)
        return manager.failure();

    WebKitWebContext* context = page_context();

    auto slot = std::make_unique<Slot>();
    slot->backend = this;
    slot->label = config.label;
    slot->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Every page shares the first view's web process (and with it the context): one process
    // instead of one per window.
    if (windows_.empty())
        slot->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", *manager, nullptr));
    else
        slot->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                  windows_.begin()->second->view,
                                                  "user-content-manager", *manager, nullptr));
    g_object_unref(*manager);
    draw_without_acceleration(slot->view);

    GtkWindow* window = slot->window;
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    if (!config.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(slot->view), config.width, config.height);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_focus_on_map(window, config.focused);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    if (config.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.transparent)
        make_transparent(window, slot->view);
    else
        use_background(window, slot->view, config.background);
    slot->wait_for_page = config.wait_for_page;
    slot->redraw_first_show = config.redraw_first_show;

    // The web view would take drops itself and open the dropped file; the window decides.
    gtk_drag_dest_unset(GTK_WIDGET(slot->view));
    if (config.drag_drop_enabled)
        accept_file_drops(*slot);

    g_signal_connect(*manager,
                     (std::string("script-message-with-reply-received::") + bridge_channel).c_str(),
                     G_CALLBACK(on_page_message), slot.get());
    g_signal_connect(slot->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(slot->view, "load-changed", G_CALLBACK(on_load_changed), slot.get());
    g_signal_connect(slot->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     slot.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), slot.get());
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), slot.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), slot.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(slot->view));
    gtk_widget_show(GTK_WIDGET(slot->view));
    slot->page_uri = std::string(page_origin) + config.page;
    webkit_web_view_load_uri(slot->view, slot->page_uri.c_str());
    if (config.visible)
        show_window(*slot);

    windows_[config.label] = std::move(slot);
    return {};
}

GtkBackend::Slot::~Slot() {
    if (show_fallback != 0)
        g_source_remove(show_fallback);
    if (view_return != 0)
        g_source_remove(view_return);
}

void GtkBackend::forget_window(const std::string& label) {
    windows_.erase(label);
}

GtkWindow* GtkBackend::native_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->window;
}

WebKitWebView* GtkBackend::native_view(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->view;
}

Status GtkBackend::apply(const std::string& label, const WindowOp& op) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("No window is labelled \"" + label + "\".");
    Slot& slot = *it->second;
    GtkWindow* window = slot.window;
    std::visit(
        [&slot, window](const auto& what) {
            using Op = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<Op, window_op::Show>)
                show_window(slot);
            else if constexpr (std::is_same_v<Op, window_op::Hide>)
                hide_window(slot);
            else if constexpr (std::is_same_v<Op, window_op::Focus>)
                gtk_window_present(window);
            else if constexpr (std::is_same_v<Op, window_op::Close>)
                gtk_window_close(window);
            else if constexpr (std::is_same_v<Op, window_op::Move>) {
                // The toolkit places windows in its own scaled pixels.
                const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
                gtk_window_move(window, what.x / scale, what.y / scale);
            } else if constexpr (std::is_same_v<Op, window_op::AlwaysOnTop>)
                gtk_window_set_keep_above(window, what.on);
        },
        op);
    return {};
}

void GtkBackend::run_script(const std::string& label, const std::string& script) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return;
    Slot& slot = *it->second;
    if (slot.page_loaded)
        evaluate(slot.view, script);
    else
        slot.waiting_scripts.push_back(script);
}

}  // namespace orbel::shell
