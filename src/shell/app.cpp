/*
 * Joins the program's hooks, the pages in its windows and the backend that does the native work.
 * run() gives the backend's loop a start-up step that makes the configured windows and then calls
 * the setup hook. Page messages come in through page_message() and are answered through its reply,
 * while events go out to pages as scripts through deliver(). Calls made off the main thread are
 * mostly queued to it with dispatch(). The window labels and the events each page listens to share
 * one mutex; native listeners have their own.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <future>

#include "shell/bridge_protocol.hpp"

namespace orbel::shell {

namespace {

// Exit code of a start-up that could not finish.
constexpr int fatal_exit_code = 101;

Status no_window(std::string_view label) {
    return fail("No window is labelled \"" + std::string(label) + "\".");
}

}  // namespace

// The handle holds a label, not the window itself, so one kept after its window is destroyed gets
// an error from App::apply(). The App must outlive it.
Status Window::apply(const WindowOp& op) const {
    return app_->apply(label_, op);
}

App::App(std::unique_ptr<Backend> backend, Context context, AppHooks hooks)
    : backend_(std::move(backend)), context_(std::move(context)), hooks_(std::move(hooks)) {
    // Comes last, when the context and hooks are in place, as the backend receives a reference to
    // this App here.
    backend_->attach(*this);
}

App::~App() = default;

int App::run() {
    return backend_->run_loop([this] { start(); });
}

// Runs inside the backend's loop. Windows are made in the configured order and setup follows, so
// the setup hook can find them by label; the first failure ends the program with code 101.
void App::start() {
    for (const auto& config : context_.windows) {
        if (auto made = create_window(config); !made) {
            std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
            exit(fatal_exit_code);
            // exit() here is the member, which asks the backend to quit and comes back; without
            // this return the remaining windows and setup would still run.
            return;
        }
    }
    if (!hooks_.setup)
        return;
    if (auto ready = hooks_.setup(*this); !ready) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
        exit(fatal_exit_code);
    }
}

void App::exit(int code) {
    backend_->quit(code);
}

// --- windows ---------------------------------------------------------------------------------

Status App::create_window(const WindowConfig& config) {
    if (!on_main_thread()) {
        std::promise<Status> made;
        auto answer = made.get_future();
        // Capturing by reference is sound because this thread waits below until the promise is
        // set. The main thread must therefore not be waiting for this one, or neither goes on.
        dispatch([&] { made.set_value(create_window(config)); });
        return answer.get();
    }
    if (has_window(config.label))
        return fail("A window labelled \"" + config.label + "\" exists already.");
    auto made = backend_->create_window(config);
    // The label is recorded after the backend succeeds, so a failed creation leaves it free for
    // another try.
    if (made) {
        std::lock_guard lock(windows_mutex_);
        windows_.insert(config.label);
    }
    return made;
}

std::optional<Window> App::window(std::string_view label) {
    if (!has_window(label))
        return std::nullopt;
    return Window(*this, std::string(label));
}

Status App::apply(const std::string& label, const WindowOp& op) {
    if (!has_window(label))
        return no_window(label);
    if (on_main_thread())
        return backend_->apply(label, op);
    // Off the main thread, success means the operation was queued: the backend's own result is
    // dropped, and the window may be gone when it runs.
    dispatch([this, label, op] { (void)backend_->apply(label, op); });
    return {};
}

bool App::has_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    return windows_.find(label) != windows_.end();
}

std::vector<std::string> App::pages_listening_to(std::string_view event) {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> out;
    // A page's listens can be recorded before create_window() has recorded its label; such a page
    // is passed over until then.
    for (const auto& [window, events] : page_listens_)
        if (windows_.count(window) && events.count(event))
            out.push_back(window);
    return out;
}

// --- events ----------------------------------------------------------------------------------

ListenerId App::listen(std::string event, Listener listener) {
    ListenerId id = next_listener_++;
    std::lock_guard lock(listeners_mutex_);
    // Shared ownership keeps a listener alive while emit() calls it, even if unlisten() removes it
    // meanwhile.
    listeners_.emplace(
        id, std::make_pair(std::move(event), std::make_shared<Listener>(std::move(listener))));
    return id;
}

void App::unlisten(ListenerId id) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
}

Status App::emit(std::string_view event, const Json& payload) {
    std::vector<std::shared_ptr<Listener>> matching;
    {
        // Matches are copied under the lock and called after it is released, so a listener may
        // itself call listen() or unlisten(). One removed in between can still be called this
        // once.
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [id, entry] : listeners_)
            if (entry.first == event)
                matching.push_back(entry.second);
    }
    // Native listeners run here on the emitting thread, before any page gets the event.
    for (const auto& listener : matching)
        (*listener)(payload);
    auto pages = pages_listening_to(event);
    if (pages.empty())
        return {};
    std::string script = event_script(event, payload);
    for (const auto& label : pages)
        deliver(label, script);
    return {};
}

// Goes straight to the one page: neither its recorded listens nor the native listeners are
// consulted.
Status App::emit_to(std::string_view window, std::string_view event, const Json& payload) {
    if (!has_window(window))
        return no_window(window);
    deliver(std::string(window), event_script(event, payload));
    return {};
}

void App::deliver(const std::string& window, std::string script) {
    if (on_main_thread()) {
        backend_->run_script(window, script);
        return;
    }
    dispatch([this, window, script = std::move(script)] { backend_->run_script(window, script); });
}

// --- dialogs ---------------------------------------------------------------------------------

void App::open_dialog(const DialogOptions& options, DialogDone done) {
    if (on_main_thread()) {
        backend_->open_dialog(options, std::move(done));
        return;
    }
    // The options are copied, since the caller's reference may not last until the main thread gets
    // here.
    dispatch([this, options, done = std::move(done)]() mutable {
        backend_->open_dialog(options, std::move(done));
    });
}

DialogPaths App::open_dialog_blocking(const DialogOptions& options) {
    // Waiting on a future here would block the very thread that has to run the dialog, so the
    // backend's own blocking call is used.
    if (on_main_thread())
        return backend_->run_dialog(options);
    auto chosen = std::make_shared<std::promise<DialogPaths>>();
    auto answer = chosen->get_future();
    // Only the dialog holds the promise: one that goes away unanswered breaks the wait with a
    // fault instead of leaving this thread waiting for ever.
    open_dialog(options, [chosen = std::move(chosen)](DialogPaths paths) {
        chosen->set_value(std::move(paths));
    });
    return answer.get();
}

void App::message_dialog(std::string title, std::string text) {
    if (on_main_thread()) {
        backend_->message_dialog(title, text);
        return;
    }
    dispatch([this, title = std::move(title), text = std::move(text)] {
        backend_->message_dialog(title, text);
    });
}

// --- tray ------------------------------------------------------------------------------------

Status App::create_tray(const TrayConfig& config, TrayMenuHandler on_menu) {
    if (!on_main_thread())
        throw ShellFault("the tray icon is made on the main thread");
    auto made = backend_->create_tray(config);
    // A failed attempt leaves the earlier menu handler in place.
    if (made)
        tray_menu_ = std::move(on_menu);
    return made;
}

void App::tray_menu_clicked(const std::string& id) {
    if (tray_menu_)
        tray_menu_(*this, id);
}

// --- pages -----------------------------------------------------------------------------------

void App::page_message(const std::string& window, const std::string& text, PageReply reply) {
    auto request = parse_page_message(text);
    if (!request) {
        reply(request.failure());
        return;
    }
    if (auto* listen_request = std::get_if<ListenRequest>(&*request)) {
        {
            std::lock_guard lock(windows_mutex_);
            page_listens_[window].insert(listen_request->event);
        }
        // Replies carry JSON text, so this is the JSON value null: success with nothing to return.
        reply(std::string("null"));
        return;
    }
    if (auto* invoke_request = std::get_if<InvokeRequest>(&*request)) {
        invoke(window, std::move(invoke_request->command), std::move(invoke_request->args),
               std::move(reply));
        return;
    }
    page_dialog(std::get<DialogRequest>(*request).options, std::move(reply));
}

void App::invoke(const std::string& window, std::string command, nlohmann::json args,
                 PageReply reply) {
    // Answers may come from any thread; the page hears them on the main thread.
    auto send = [this, reply = std::move(reply)](Result<std::string> answer) {
        if (on_main_thread())
            reply(std::move(answer));
        else
            dispatch([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    };
    // The command is copied rather than moved because the responder and the rejection below need
    // it too.
    Invocation call{command, std::move(args), window, Responder(command, std::move(send))};
    // A hook that returns true takes on the duty to answer; on false, or with no hook, the call is
    // rejected here.
    bool known = hooks_.commands && hooks_.commands(*this, call);
    if (!known)
        call.responder.reject("Unknown command \"" + command + "\".");
}

void App::page_dialog(const nlohmann::json& options, PageReply reply) {
    if (!hooks_.dialogs) {
        reply(fail("The dialog facility is not enabled."));
        return;
    }
    auto parsed = parse_dialog_options(options);
    if (!parsed) {
        reply(parsed.failure());
        return;
    }
    // The options are kept with the callback because the answer is built from them after this
    // function has returned. There is no move to the main thread here, unlike in open_dialog().
    backend_->open_dialog(*parsed, [reply = std::move(reply), opts = *parsed](DialogPaths paths) {
        reply(dialog_answer(opts, paths).dump());
    });
}

// Returns prevent_close as it stands after the hook has run; without a hook, the event's initial
// value decides.
bool App::close_requested(const std::string& window) {
    WindowEvent event{WindowEventKind::close_requested};
    if (hooks_.window_events)
        hooks_.window_events(Window(*this, window), event);
    return event.prevent_close;
}

void App::window_destroyed(const std::string& window) {
    {
        // The label is forgotten before the hook runs, so there the window no longer counts as
        // existing and its label can be used again. The lock ends first because the hook may call
        // back into methods that take it.
        std::lock_guard lock(windows_mutex_);
        windows_.erase(window);
        page_listens_.erase(window);
    }
    WindowEvent event{WindowEventKind::destroyed};
    if (hooks_.window_events)
        hooks_.window_events(Window(*this, window), event);
}

void App::files_dropped(const std::string& window,
                        const std::vector<std::filesystem::path>& paths) {
    // Sent to the window's page whether or not it listens; native listeners are not told.
    deliver(window, file_drop_script(paths));
}

}  // namespace orbel::shell
