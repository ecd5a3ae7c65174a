#pragma once
// Runs a piece of work on the main thread (the GTK thread, which turns the default GLib main
// context) and gives back its result. GTK may only be called from that thread, while the desktop
// actions can run on any thread: a call from the main thread runs directly, a call from another
// thread waits until the main loop has run the work.

#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace orbel {

inline bool is_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) || gettid() == getpid();
}

template <class Work>
auto run_on_main_thread(Work work) -> std::invoke_result_t<Work&> {
    using Value = std::invoke_result_t<Work&>;
    if (is_main_thread()) {
        return work();
    }
    struct Call {
        Work work;
        std::optional<Value> value;
        std::mutex mutex;
        std::condition_variable done;
    };
    Call call{std::move(work), std::nullopt, {}, {}};

    // An idle source rather than g_main_context_invoke: that one runs the work on the calling
    // thread whenever the main loop happens not to hold the context at that moment.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            Value value = call->work();
            std::lock_guard lock(call->mutex);
            call->value.emplace(std::move(value));
            // Notified under the lock: the waiter may destroy `call` as soon as it sees the value.
            call->done.notify_one();
            return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);

    std::unique_lock lock(call.mutex);
    call.done.wait(lock, [&] { return call.value.has_value(); });
    return std::move(*call.value);
}

}  // namespace orbel
