/*
 * Drives the wheel's commands through the same call path a page uses and checks three results: the
 * shared core, the render events sent to the wheel window, and the window operations recorded by
 * the backend. The fixture sets up the drag state and the wheel window, and tests then fill the
 * core with items directly. A command changes the core first and its render carries the new page,
 * so the two are compared. Renders are read after pumping, because events may still wait for the
 * main thread.
 */
#include "app/wheel_commands.hpp"

#include <gtest/gtest.h>

#include "app/startup_hooks.hpp"
#include "app/wheel_window.hpp"
#include "app_fixture.hpp"

namespace orbel::test {
namespace {

using nlohmann::json;

// Tests start with the wheel window already made but not marked visible. Those that need a visible
// wheel set the flag by hand.
struct WheelFixture : AppFixture {
    WheelFixture() {
        register_drag_state(*shell.app);
        (void)ensure_wheel_window(*shell.app);
    }

    // Replaces the items without going through a mode change, then lays out page zero. The layout
    // call must come last, because it derives page_items from the items and the page index. The
    // hover is left as it was.
    void fill(std::size_t count) {
        auto core = this->core();
        core->wheel.wheel_items.clear();
        for (std::size_t i = 0; i < count; ++i)
            core->wheel.wheel_items.push_back(wheel_item_new("float", "Item " + std::to_string(i)));
        core->wheel.wheel_page_index = 0;
        layout_wheel_page(core->wheel);
    }

    // Returns the renders since the fixture was made, oldest first, and does not clear the record.
    // Call it once, after the commands under test.
    std::vector<json> renders() {
        shell.backend->pump();
        std::vector<json> out;
        for (const auto& event : shell.backend->page_events()) {
            if (event.event == "wheel:render") {
                EXPECT_EQ(event.window, "wheel");
                out.push_back(event.payload);
            }
        }
        return out;
    }

    bool hidden_by_a_command() {
        for (const auto& [window, op] : shell.backend->ops)
            if (window == "wheel" && std::holds_alternative<shell::window_op::Hide>(op))
                return true;
        return false;
    }
};

TEST(WheelCommands, PagingWrapsAndAlwaysRenders) {
    WheelFixture fixture;
    // Pages hold eight items, so 17 make three pages of 8, 8 and 1. Going back one from page 0
    // wraps to page 2, which has a single item. The hover must go, since it pointed into the old
    // page.
    fixture.fill(17);
    fixture.core()->wheel.hover = 1;
    ASSERT_TRUE(fixture.shell.call("wheel_page", {{"delta", -1}}, "wheel").ok());
    EXPECT_EQ(fixture.core()->wheel.wheel_page_index, 2u);
    EXPECT_EQ(fixture.core()->wheel.page_items.size(), 1u);
    EXPECT_FALSE(fixture.core()->wheel.hover);

    // From page 2, a delta of 4 gives 6, and 6 modulo 3 pages is 0.
    ASSERT_TRUE(fixture.shell.call("wheel_page", {{"delta", 4}}, "wheel").ok());
    EXPECT_EQ(fixture.core()->wheel.wheel_page_index, 0u);

    // Eight items fill exactly one page, so moving on lands on page 0 again. The wheel is still
    // rendered, which is why three renders are expected below.
    fixture.fill(8);
    ASSERT_TRUE(fixture.shell.call("wheel_page", {{"delta", 1}}, "wheel").ok());
    EXPECT_EQ(fixture.core()->wheel.wheel_page_index, 0u);

    const auto renders = fixture.renders();
    ASSERT_EQ(renders.size(), 3u);
    EXPECT_EQ(renders[0]["page"], 2);
    EXPECT_EQ(renders[0]["page_count"], 3);
    EXPECT_EQ(renders[1]["page"], 0);
    EXPECT_EQ(renders[2]["page_count"], 1);
}

TEST(WheelCommands, BadArgumentsChangeNothing) {
    WheelFixture fixture;
    fixture.fill(17);
    EXPECT_FALSE(fixture.shell.call("wheel_page", {{"delta", 1.5}}, "wheel").ok());
    EXPECT_FALSE(fixture.shell.call("wheel_commit", {{"index", -1}}, "wheel").ok());
    // The explicit object is empty, so this tests a missing key and not malformed arguments.
    EXPECT_FALSE(fixture.shell.call("wheel_commit", json::object(), "wheel").ok());
    EXPECT_EQ(fixture.core()->wheel.wheel_page_index, 0u);
    EXPECT_TRUE(fixture.renders().empty());
    EXPECT_FALSE(fixture.hidden_by_a_command());
}

TEST(WheelCommands, CommitOutsideThePageDoesNothing) {
    WheelFixture fixture;
    fixture.fill(3);
    fixture.core()->files = {"/photos/a.png"};
    fixture.shell.app->state<WheelWindow>().lock()->visible = true;
    // Three items have indexes 0 to 2, so 3 is the first one outside. This is accepted and
    // ignored, not an error. The file and the visible flag are set so that a wrongly run commit
    // would show up.
    ASSERT_TRUE(fixture.shell.call("wheel_commit", {{"index", 3}}, "wheel").ok());
    EXPECT_FALSE(fixture.hidden_by_a_command());
    EXPECT_TRUE(fixture.shell.app->state<WheelWindow>().lock()->visible);
    EXPECT_EQ(fixture.reloads(), 0);
    EXPECT_EQ(fixture.core()->status, "Drop a file to get started");
}

TEST(WheelCommands, CommitRunsThePageItemAndHidesTheWheel) {
    WheelFixture fixture;
    fixture.fill(3);
    fixture.core()->files = {"/photos/a.png"};
    fixture.shell.app->state<WheelWindow>().lock()->visible = true;
    ASSERT_TRUE(fixture.shell.call("wheel_commit", {{"index", 2}}, "wheel").ok());
    EXPECT_TRUE(fixture.hidden_by_a_command());
    EXPECT_FALSE(fixture.shell.app->state<WheelWindow>().lock()->visible);
    // The run reloads the main window, and the click once more after it.
    EXPECT_TRUE(fixture.shell.backend->pump_until([&] { return fixture.reloads() == 2; }));
    EXPECT_EQ(fixture.core()->status, "Done");
}

TEST(WheelCommands, PreviewNeedsFilesThenShowsTheCurrentMode) {
    WheelFixture fixture;
    // Without files the command succeeds and does nothing.
    ASSERT_TRUE(fixture.shell.call("preview_wheel").ok());
    EXPECT_TRUE(fixture.renders().empty());
    EXPECT_FALSE(fixture.shell.app->state<WheelWindow>().lock()->visible);

    {
        auto core = fixture.core();
        core->files = {"/photos/a.png", "/photos/b.png"};
        core->mode = WheelMode::actions;
    }
    ASSERT_TRUE(fixture.shell.call("preview_wheel").ok());
    EXPECT_TRUE(fixture.shell.app->state<WheelWindow>().lock()->visible);
    EXPECT_EQ(fixture.core()->wheel.wheel_mode, WheelMode::actions);
    const auto renders = fixture.renders();
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0]["mode"], "actions");
    EXPECT_EQ(renders[0]["items"].size(), 6u);
    EXPECT_EQ(renders[0]["file_label"], "2 files");
    // Opening the wheel starts with no hover, which the payload gives as null and not as index 0.
    EXPECT_EQ(renders[0]["selected"], nullptr);
}

}  // namespace
}  // namespace orbel::test
