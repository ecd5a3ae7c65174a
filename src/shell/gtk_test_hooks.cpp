// A trigger for end-to-end tests only. When ORBEL_TEST_TRAY_FILE names a file, SIGUSR2 makes the
// program act as if the tray menu entry whose id the file holds had been clicked: a test cannot
// reach a tray menu without a tray host. Without the variable nothing is installed.
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/gtk_backend.hpp"

namespace orbel::shell {

namespace {

gboolean on_tray_signal(gpointer data) {
    auto* host = static_cast<BackendHost*>(data);
    std::ifstream file(std::getenv("ORBEL_TEST_TRAY_FILE"));
    std::string id;
    file >> id;
    if (!id.empty())
        host->tray_menu_clicked(id);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void install_test_hooks(BackendHost& host) {
    const char* file = std::getenv("ORBEL_TEST_TRAY_FILE");
    if (file && *file)
        g_unix_signal_add(SIGUSR2, on_tray_signal, &host);
}

}  // namespace orbel::shell
