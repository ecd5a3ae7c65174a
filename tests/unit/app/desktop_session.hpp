#pragma once
// A private desktop for tests that touch the display or the session bus: an Xvfb server on a free
// display, a D-Bus session bus of its own, and a temporary HOME with XDG folders. It starts once
// per process, on first use from the main thread, initialises GTK there, and stops at exit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orbel::test {

class DesktopSession {
  public:
    // Starts the session on the first call; a failure to start aborts the test program.
    static DesktopSession& get();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    const std::string& bus_address() const { return bus_address_; }

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;
    ~DesktopSession();

  private:
    DesktopSession();

    std::filesystem::path root_;
    std::string bus_address_;
    struct Servers;
    Servers* servers_;
};

// Runs the default main context until `done` answers true or `timeout` passes; returns `done()`.
bool iterate_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a program to its end while this thread keeps the main loop turning, so that the program can
// ask this process for the clipboard. Returns its standard output; fails the test on a timeout.
std::string run_while_iterating(const std::vector<std::string>& argv);

// Waits until the file exists and is not empty; returns its content ("" on a timeout).
std::string wait_for_file(const std::filesystem::path& path,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orbel::test
