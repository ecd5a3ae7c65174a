/*
 * Serves a minimal file manager interface over D-Bus from a thread with its own main context and
 * loop. The constructor starts that thread and blocks on a promise until the bus name is owned or
 * has been refused, so a test can send requests as soon as it has the object. The method handler
 * appends to a list under a mutex, and calls() reads that list from the test's thread. Setup and
 * teardown of the bus objects both happen on the serving thread.
 */
#pragma once
// A file manager on a test session bus that records every ShowItems call it is asked to make.

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orbel::test {

// A file manager on the session bus that records every ShowItems call.
class FileManagerStandIn {
  public:
    struct Call {
        std::vector<std::string> uris;
        std::string startup_id;
    };

    explicit FileManagerStandIn(std::string address) : address_(std::move(address)) {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        // Started in the constructor's body rather than its initializer list, because serve() uses
        // members declared after thread_.
        thread_ = std::thread([this, &ready] { serve(ready); });
        if (!owned.get()) {
            // The destructor does not run when a constructor throws, and destroying a thread that
            // is still joinable would terminate the process.
            thread_.join();
            throw std::runtime_error("the stand-in file manager could not take its bus name");
        }
    }

    ~FileManagerStandIn() {
        g_main_loop_quit(loop_);
        thread_.join();
    }

    // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static constexpr const char* kName = "org.freedesktop.FileManager1";

    void serve(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread default when the object is
        // registered, so this must come first for the loop below to run the handler.
        g_main_context_push_thread_default(context);
        // Assigned before the promise is fulfilled, so the constructor's wait makes the pointer
        // visible to the thread that later runs the destructor.
        loop_ = g_main_loop_new(context, FALSE);

        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                // The format below allocates only the array, which g_autofree releases; the
                // strings still belong to `parameters` and are copied into the Call.
                g_autofree const char** uris = nullptr;
                const char* startup_id = nullptr;
                g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
                Call call{{}, startup_id};
                // The array ends with a null pointer, so an empty list simply records no URIs.
                for (const char** uri = uris; *uri != nullptr; ++uri) {
                    call.uris.emplace_back(*uri);
                }
                auto* stand_in = static_cast<FileManagerStandIn*>(self);
                std::lock_guard lock(stand_in->mutex_);
                // Recorded before the reply goes out, so a caller that has its answer will find
                // the call in calls().
                stand_in->calls_.push_back(std::move(call));
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // Registered before the name is requested, so whoever sees the name appear finds the
        // object behind it. It stays 0 without a bus or when registration fails, which skips the
        // request and leaves `owned` false.
        const guint object =
            bus == nullptr ? 0
                           : g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                               node->interfaces[0], &vtable, this,
                                                               nullptr, nullptr);
        bool owned = false;
        if (object != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply != nullptr) {
                guint answer = 0;
                g_variant_get(reply, "(u)", &answer);
                // Any answer but 1 counts as failure, as does a call with no reply, and makes the
                // constructor throw.
                owned = answer == 1;
                g_variant_unref(reply);
            }
        }
        ready.set_value(owned);
        if (owned) {
            g_main_loop_run(loop_);
        }

        // Reached after the loop quits and also after a failed setup, hence the checks on what was
        // actually created.
        if (object != 0) {
            g_dbus_connection_unregister_object(bus, object);
        }
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace orbel::test
