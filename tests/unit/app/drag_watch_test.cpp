// Drag detection as setup starts it: the sampler and relay threads run detached for the rest of
// the process, so each case runs in a child process of its own and reports by its exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/app_core.hpp"
#include "app/startup_hooks.hpp"
#include "app/wheel_window.hpp"
#include "fake_backend.hpp"
#include "platform/input_probe.hpp"

namespace orbel {
namespace {

using namespace std::chrono_literals;

// A Shift-drag of one image out of a file manager that lasts for ever; counts the readings.
class EndlessDragProbe final : public platform::InputProbe {
  public:
    explicit EndlessDragProbe(std::shared_ptr<std::atomic<int>> readings)
        : readings_(std::move(readings)) {}

    platform::PointerReading pointer() override {
        ++*readings_;
        return {true, 1, std::pair{400.0, 300.0}};
    }
    bool escape_down() override { return false; }
    std::uint64_t clipboard_sequence() override { return 7; }
    std::optional<std::string> foreground_class() override { return "Pcmanfm"; }
    std::vector<std::filesystem::path> dragged_files() override { return {"/pictures/a.png"}; }

  private:
    std::shared_ptr<std::atomic<int>> readings_;
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The shared state as setup registers it; AppCore is left out on request, to break the handler.
void register_state(shell::App& app, bool with_core) {
    if (with_core) {
        AppCore core;
        core.config.sound_enabled = false;  // no audio output in a test
        app.manage(std::move(core));
    }
    register_drag_state(app);
}

class DragWatchDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The sampler's readings reach the handler through the relay: the drag opens the wheel. Without a
// native wheel window there is no drop target, and nothing is written to standard error.
TEST_F(DragWatchDeathTest, SamplesReachTheHandlerQuietly) {
    EXPECT_EXIT(
        {
            test::FakeShell shell;
            register_state(*shell.app, true);
            if (!ensure_wheel_window(*shell.app))
                std::_Exit(2);
            start_drag_watch(*shell.app, std::make_unique<EndlessDragProbe>(
                                             std::make_shared<std::atomic<int>>(0)));
            const bool opened = eventually([&] {
                const bool visible = shell.app->state<WheelWindow>().lock()->visible;
                auto core = shell.app->state<AppCore>().lock();
                return visible &&
                       core->files == std::vector<std::filesystem::path>{"/pictures/a.png"};
            });
            std::_Exit(opened ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

// A broken invariant in the handler ends the relay with one line on standard error, and the
// sampler stops reading at its next send; the process goes on.
TEST_F(DragWatchDeathTest, AFaultInTheHandlerStopsDetectionWithOneLine) {
    EXPECT_EXIT(
        {
            test::FakeShell shell;
            register_state(*shell.app, false);
            auto readings = std::make_shared<std::atomic<int>>(0);
            start_drag_watch(*shell.app, std::make_unique<EndlessDragProbe>(readings));
            if (!eventually([&] { return *readings > 0; }))
                std::_Exit(1);
            // Stopped: no reading for ten sampling periods.
            const bool stopped = eventually([&] {
                const int before = *readings;
                std::this_thread::sleep_for(330ms);
                return *readings == before;
            });
            std::_Exit(stopped ? 0 : 3);
        },
        ::testing::ExitedWithCode(0),
        ::testing::MatchesRegex("Drag detection stopped: [^\n]*never registered[^\n]*\n"));
}

}  // namespace
}  // namespace orbel
