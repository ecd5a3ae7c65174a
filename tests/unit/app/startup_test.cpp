// Start-up pieces that need no display: where the settings live, the main window's
// configuration, closing the main window, and the tray menu.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "app/tray.hpp"
#include "app_fixture.hpp"
#include "shell/assets.hpp"

namespace orbel::test {
namespace {

// The lookup has three steps: an absolute XDG folder, then .config under the home folder, then a
// bare file name relative to the working directory. An empty or relative XDG value counts as
// unset, and so does an empty home.
TEST(Startup, SettingsPathFollowsTheDesktopsConfigFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/app.orbel/config.json"},
        {nullptr, "/home/u", "/home/u/.config/app.orbel/config.json"},
        {"", "/home/u", "/home/u/.config/app.orbel/config.json"},
        {"relative/conf", "/home/u", "/home/u/.config/app.orbel/config.json"},
        {nullptr, nullptr, "orbel-config.json"},
        {nullptr, "", "orbel-config.json"},
    };
    // Null pointers are replaced with text in the failure message, because streaming a null char
    // pointer is undefined behaviour.
    for (const auto& c : cases)
        EXPECT_EQ(resolve_config_path(c.xdg, c.home), std::filesystem::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(Startup, TheMainWindowIsMadeHiddenFromTheEmbeddedPage) {
    auto context = generate_context();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_EQ(context->windows.size(), 1u);
    // This is a reference into the context, so the context has to stay alive for the checks below.
    // The size is asserted first because indexing an empty vector is undefined.
    const auto& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Orbel");
    EXPECT_EQ(main.width, 560);
    EXPECT_EQ(main.height, 560);
    EXPECT_TRUE(main.centered);
    EXPECT_FALSE(main.visible);
}

// Until its page draws, the window shows the page's background: the two must stay one colour.
TEST(Startup, TheMainWindowWaitsForItsPageInThePagesColour) {
    auto context = generate_context();
    ASSERT_TRUE(context.ok()) << context.error();
    const auto& main = context->windows[0];
    EXPECT_TRUE(main.wait_for_page);
    auto style = shell::find_asset("main.css");
    ASSERT_TRUE(style.has_value());
    // The stylesheet is searched for the exact text, with one space after the colon and a closing
    // semicolon. Changing the colour in one place, or just the spacing of that declaration, fails
    // here.
    EXPECT_NE(style->find("--bg: " + main.background + ";"), std::string::npos)
        << "main.css does not set --bg to " << main.background;
}

TEST(Startup, ClosingTheMainWindowOnlyHidesIt) {
    shell::AppHooks hooks;
    hooks.window_events = on_window_event;
    FakeShell shell(hooks);
    for (const char* label : {"main", "wheel"}) {
        shell::WindowConfig config;
        config.label = label;
        (void)shell.app->create_window(config);
    }
    // True means the close is stopped. The same hook must also have asked for the window to be
    // hidden, and the operation is recorded without pumping because the request is made on this
    // thread.
    EXPECT_TRUE(shell.backend->host().close_requested("main"));
    ASSERT_EQ(shell.backend->ops.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<shell::window_op::Hide>(shell.backend->ops[0].second));
    // The hook is selective: the wheel window's close goes ahead, although it was made in the same
    // way.
    EXPECT_FALSE(shell.backend->host().close_requested("wheel"));
}

TEST(Tray, MenuHasFourEntriesAndAPicture) {
    AppFixture fixture;
    ASSERT_TRUE(build_tray(*fixture.shell.app).ok());
    const auto& tray = fixture.shell.backend->trays.at(0);
    EXPECT_EQ(tray.id, "orbel-tray");
    // Id and text are collected as pairs in menu order, so a swapped entry fails as well as a
    // renamed one. The ids are what the menu handler receives.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : tray.menu)
        entries.emplace_back(entry.id, entry.text);
    EXPECT_EQ(entries,
              (std::vector<std::pair<std::string, std::string>>{{"open", "Open Orbel\u2026"},
                                                                {"choose", "Choose Files\u2026"},
                                                                {"pause", "Pause Detection"},
                                                                {"quit", "Quit Orbel"}}));
    EXPECT_EQ(tray.icon.width, 32);
    EXPECT_EQ(tray.icon.height, 32);
    const auto& px = tray.icon.rgba;
    EXPECT_EQ(px[3], 0) << "the corner stays transparent";
    // Pixels are stored row by row with four bytes each, the fourth being alpha. The centre (16,
    // 16) starts at byte (16 * 32 + 16) * 4 = 2112, and px[3] above is the alpha of pixel (0, 0).
    auto at = [&](int x, int y) { return &px[(y * 32 + x) * 4]; };
    EXPECT_EQ(at(16, 16)[0], 0xFA) << "a lighter centre disc";
    EXPECT_EQ(at(3, 16)[3], 255) << "the pale square fills the frame";
}

TEST(Tray, EntriesShowChooseFlipPauseAndQuit) {
    AppFixture fixture;
    auto& app = *fixture.shell.app;
    on_tray_menu(app, "choose");
    // The order matters: the window is shown before it is given focus. The page then gets its
    // event, although it never subscribed to it in this test.
    ASSERT_EQ(fixture.shell.backend->ops.size(), 2u);
    EXPECT_TRUE(
        std::holds_alternative<shell::window_op::Show>(fixture.shell.backend->ops[0].second));
    EXPECT_TRUE(
        std::holds_alternative<shell::window_op::Focus>(fixture.shell.backend->ops[1].second));
    auto events = fixture.shell.backend->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "choose:files");

    // The entry is a toggle: the first click sets the flag and writes it to the settings file, and
    // the second clears it.
    on_tray_menu(app, "pause");
    EXPECT_TRUE(fixture.core()->config.paused);
    EXPECT_NE(read_file(fixture.config_path()).find("\"paused\": true"), std::string::npos);
    on_tray_menu(app, "pause");
    EXPECT_FALSE(fixture.core()->config.paused);
    EXPECT_EQ(fixture.reloads(), 0) << "pausing from the tray tells no page";

    // An id the menu does not know is ignored. The exit code still has its initial -1 here, so the
    // 0 below can come just from the quit entry.
    on_tray_menu(app, "unknown");
    EXPECT_EQ(fixture.shell.backend->quit_code, -1);
    on_tray_menu(app, "quit");
    EXPECT_EQ(fixture.shell.backend->quit_code, 0);
}

}  // namespace
}  // namespace orbel::test
