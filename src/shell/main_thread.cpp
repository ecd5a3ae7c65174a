#include "shell/main_thread.hpp"

#include <glib.h>
#include <unistd.h>

namespace orbel::shell {

namespace {

gboolean run_job(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool is_main_thread() {
    return gettid() == getpid() || g_main_context_is_owner(g_main_context_default());
}

void dispatch_to_main(std::function<void()> job) {
    // An idle source rather than g_main_context_invoke, which would run the job on the calling
    // thread whenever the main loop happens not to hold the context.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)),
                    drop_job);
}

}  // namespace orbel::shell
