/*
 * Starts a throwaway X server and D-Bus daemon, points this process's environment at them and only
 * then initialises GTK, so nothing reaches the real desktop. Each server is started through one
 * helper that blocks until the child reports its display or address on a pipe; those strings feed
 * the environment. A failed setup aborts the program, while the helpers further down report a
 * failed test or return an empty result. Those helpers poll against a steady-clock deadline, two
 * of them turning the default GLib main context as they wait.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace orbel::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Aborting runs no destructors, so servers that are already up end through the parent-death signal
// set in start_reporting, not through stop().
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "test desktop: %s\n", why.c_str());
    std::abort();
}

// Reads one line from `fd`, waiting at most ten seconds for it.
std::string read_line(int fd) {
    std::string line;
    // One deadline covers the whole line: each pass polls only for what is left, so a server that
    // trickles bytes cannot extend the wait. End of file, an error or the deadline returns
    // whatever has arrived, possibly "".
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // The check on `left` comes first because a negative timeout would make poll wait forever.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// Starts a server that writes one line (its display or address) to descriptor 3 when it is ready.
// The server dies with this process, also when the test program crashes.
GSubprocess* start_reporting(const std::vector<std::string>& argv, std::string& reported) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        give_up("pipe failed");
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_take_fd(launcher, pipe_fds[1], 3);
    // Runs in the child between fork and exec. Linux ties this signal to the thread that forked,
    // so the session has to be created on a thread that lives as long as the tests.
    g_subprocess_launcher_set_child_setup(
        launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    std::vector<const char*> args;
    for (const std::string& arg : argv) {
        args.push_back(arg.c_str());
    }
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    // Must happen before read_line: with no write end left here, a server that exits early gives
    // end of file at once instead of using up the ten seconds.
    g_object_unref(launcher);  // closes our copy of the write end
    if (process == nullptr) {
        give_up("could not start " + argv[0] + ": " + error->message);
    }
    reported = read_line(pipe_fds[0]);
    close(pipe_fds[0]);
    if (reported.empty()) {
        give_up(argv[0] + " did not report that it is ready");
    }
    return process;
}

// Waits after SIGTERM, so the process is gone when this returns and its files can be removed. Null
// is accepted.
void stop(GSubprocess* process) {
    if (process != nullptr) {
        g_subprocess_send_signal(process, SIGTERM);
        g_subprocess_wait(process, nullptr, nullptr);
        g_object_unref(process);
    }
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so a process
    // started next reads the complete file.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

struct DesktopSession::Servers {
    GSubprocess* xvfb = nullptr;
    GSubprocess* bus = nullptr;
};

DesktopSession& DesktopSession::get() {
    static DesktopSession session;
    return session;
}

DesktopSession::DesktopSession() : servers_(new Servers) {
    char* made = g_dir_make_tmp("orbel-desktop-XXXXXX", nullptr);
    if (made == nullptr) {
        give_up("no temporary folder");
    }
    root_ = made;
    g_free(made);

    // Xvfb picks a free display itself and reports only its number: "99" becomes DISPLAY ":99"
    // below.
    std::string display;
    servers_->xvfb = start_reporting(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
        display);

    // A bus without service activation: only what a test registers answers on it.
    const fs::path bus_config = root_ / "bus.conf";
    write_text(bus_config,
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=" +
                   root_.string() +
                   "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
    // With --nofork the daemon stays our direct child, so stop() and the parent-death signal reach
    // the right process.
    servers_->bus = start_reporting(
        {"dbus-daemon", "--config-file=" + bus_config.string(), "--nofork", "--print-address=3"},
        bus_address_);

    fs::create_directories(root_ / "home");
    fs::create_directories(data_home());
    fs::create_directories(config_home());
    // All of this has to precede gtk_init_check: GDK reads the display and backend while it
    // initialises, and GLib caches the XDG folders on first use.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("XDG_CURRENT_DESKTOP");

    if (!gtk_init_check(nullptr, nullptr)) {
        give_up("GTK could not open display :" + display);
    }
}

// The bus socket lives under root_, so the folder goes last. The error_code overload keeps a
// failed removal from throwing out of a destructor.
DesktopSession::~DesktopSession() {
    stop(servers_->bus);
    stop(servers_->xvfb);
    delete servers_;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A last look, in case the condition came true since the check above.
            return done();
        }
        // Never blocks, so `done` may also depend on other threads or processes; the sleep is
        // taken only when no source was dispatched.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

// Needs a non-empty argv. The exit status is not examined: output from a program that failed is
// returned as well.
std::string run_while_iterating(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const std::string& arg : argv) {
        args.push_back(arg.c_str());
    }
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process =
        g_subprocess_newv(args.data(),
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          &error);
    if (process == nullptr) {
        ADD_FAILURE() << "could not start " << argv[0] << ": " << error->message;
        g_error_free(error);
        return {};
    }

    struct Outcome {
        bool done = false;
        std::string out;
    } outcome;
    // The callback is dispatched by the default main context, which iterate_until turns below. It
    // sets `done` last, after the output is copied.
    g_subprocess_communicate_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            GBytes* out = nullptr;
            if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr,
                                                nullptr) &&
                out != nullptr) {
                gsize size = 0;
                const auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
                outcome->out.assign(bytes, size);
            }
            if (out != nullptr) {
                g_bytes_unref(out);
            }
            outcome->done = true;
        },
        &outcome);

    if (!iterate_until([&] { return outcome.done; })) {
        ADD_FAILURE() << argv[0] << " did not finish";
        g_subprocess_force_exit(process);
        // The callback writes to `outcome` on this stack frame, so the killed program's completion
        // is awaited before returning.
        iterate_until([&] { return outcome.done; });
    }
    g_object_unref(process);
    return outcome.out;
}

// Does not turn the main loop, so the file must come from another process or thread. A zero
// timeout returns "" without looking.
std::string wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // For a missing file file_size returns the largest value and sets `ec`, so the size test
        // alone would pass.
        if (fs::file_size(path, ec) > 0 && !ec) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

}  // namespace orbel::test
