#include "app/quitting.hpp"

#include <glib-unix.h>

#include <csignal>

#include "app/worker_process.hpp"

namespace orbel {

namespace {

gboolean on_termination_signal(gpointer app) {
    quit_app(*static_cast<shell::App*>(app));
    return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_app(shell::App& app) {
    // A run still working would otherwise leave its worker's unfinished outputs behind.
    stop_live_workers(app.state<LiveWorkers>());
    app.exit(0);
}

void quit_on_termination_signals(shell::App& app) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        (void)g_unix_signal_add(signal, on_termination_signal, &app);
}

}  // namespace orbel
