/*
 * Drives the wheel's window through a fake backend that records created windows, window operations
 * and page scripts. The window is ensured first, then shown, hidden or sent events, while the
 * WheelWindow value carries place, scale and visibility from call to call. Calls made before the
 * window exists are tried on purpose and must pass quietly. Turning screen points into page points
 * needs no shell, as it is plain arithmetic.
 */
#include "app/wheel_window.hpp"

#include <gtest/gtest.h>

#include "domain/wheel_geometry.hpp"
#include "fake_backend.hpp"

namespace orbel {
namespace {

using test::FakeShell;

TEST(WheelWindowTest, EnsureBuildsOneHiddenBorderlessWindow) {
    FakeShell shell;
    ASSERT_TRUE(ensure_wheel_window(*shell.app));
    // The second call must succeed without building anything, so one created window is still all
    // there is.
    ASSERT_TRUE(ensure_wheel_window(*shell.app));
    ASSERT_EQ(shell.backend->created.size(), 1u);

    const shell::WindowConfig& config = shell.backend->created.front();
    EXPECT_EQ(config.label, "wheel");
    EXPECT_EQ(config.page, "wheel.html");
    EXPECT_EQ(config.title, "Orbel Wheel");
    EXPECT_EQ(config.width, 372);
    EXPECT_EQ(config.height, 372);
    EXPECT_TRUE(config.transparent);
    EXPECT_FALSE(config.decorations);
    EXPECT_TRUE(config.always_on_top);
    EXPECT_FALSE(config.focused);
    EXPECT_TRUE(config.skip_taskbar);
    EXPECT_FALSE(config.resizable);
    EXPECT_FALSE(config.visible);
    EXPECT_FALSE(config.centered);
    EXPECT_FALSE(config.drag_drop_enabled);
}

TEST(WheelWindowTest, WithoutAWindowShowDoesNothingAndHideStillMarksHidden) {
    FakeShell shell;
    // Starting out visible at 5, 6 gives the hide a flag to clear and lets the test see that a
    // show without a window leaves the place alone.
    WheelWindow wheel{5, 6, true};
    hide_wheel(*shell.app, wheel);
    EXPECT_FALSE(wheel.visible);

    show_wheel_at_cursor(*shell.app, wheel);
    EXPECT_FALSE(wheel.visible);
    EXPECT_EQ(wheel.x, 5);
    EXPECT_EQ(wheel.y, 6);
    EXPECT_TRUE(shell.backend->ops.empty());
}

TEST(WheelWindowTest, ShowMovesToTheRecordedPlaceThenShows) {
    FakeShell shell;
    ASSERT_TRUE(ensure_wheel_window(*shell.app));
    WheelWindow wheel;
    show_wheel_at_cursor(*shell.app, wheel);
    EXPECT_TRUE(wheel.visible);

    // Creating the window adds nothing to ops, so the first entry is the move. It has to come
    // before the show, or the wheel would appear at its old place first.
    const auto& ops = shell.backend->ops;
    ASSERT_GE(ops.size(), 2u);
    const auto* move = std::get_if<shell::window_op::Move>(&ops[0].second);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->x, round_to_pixel(wheel.x));
    EXPECT_EQ(move->y, round_to_pixel(wheel.y));
    EXPECT_TRUE(std::holds_alternative<shell::window_op::Show>(ops[1].second));
    EXPECT_GE(wheel.x, 0);
    EXPECT_GE(wheel.y, 0);

    hide_wheel(*shell.app, wheel);
    EXPECT_FALSE(wheel.visible);
    EXPECT_TRUE(std::holds_alternative<shell::window_op::Hide>(ops.back().second));
}

TEST(WheelWindowTest, ScreenPointsMeetThePageInItsOwnPixels) {
    struct Case {
        WheelWindow window;
        WheelPoint screen;
        WheelPoint expected;
    };
    // Each expected point is (screen - window) / scale. With the window at 328, 128 and scale 2,
    // the pointer at 700, 500 gives 372 / 2 = 186 both ways, the middle of a page 372 wide.
    const Case cases[] = {
        {{100, 50, true, 1}, {286, 236}, {186, 186}},
        {{328, 128, true, 2}, {700, 500}, {186, 186}},  // the pointer the wheel was centred on
        {{328, 128, true, 2}, {328, 128}, {0, 0}},
        {{328, 128, true, 2}, {1072, 872}, {372, 372}},
        {{300, 300, true, 3}, {312, 306}, {4, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wheel_point_of(c.window, c.screen.x, c.screen.y), c.expected)
            << "scale " << c.window.scale << " at " << c.screen.x << ", " << c.screen.y;
}

TEST(WheelWindowTest, RenderReachesTheWheelPageOnly) {
    FakeShell shell;
    shell::WindowConfig main_window;
    main_window.label = "main";
    main_window.page = "main.html";
    ASSERT_TRUE(shell.app->create_window(main_window));
    emit_wheel_render(*shell.app, WheelRender{});  // no wheel yet: dropped quietly
    ASSERT_TRUE(ensure_wheel_window(*shell.app));

    WheelRender render;
    render.items = action_items();
    render.all_count = 6;
    render.page_count = 1;
    render.file_label = "a.png";
    emit_wheel_render(*shell.app, render);

    const auto events = shell.backend->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "wheel");
    EXPECT_EQ(events[0].event, "wheel:render");
    // nlohmann::json sorts object keys, so this compares the content only and leaves the order to
    // the script check.
    EXPECT_EQ(events[0].payload, nlohmann::json::parse(to_json(render).dump()));
    // The page gets the keys in their order.
    EXPECT_NE(shell.backend->scripts.back().second.find(to_json(render).dump()), std::string::npos);
}

}  // namespace
}  // namespace orbel
