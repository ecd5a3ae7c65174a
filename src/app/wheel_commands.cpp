/*
 * Handles paging, choosing and previewing on the wheel. Items and files come from AppCore, while
 * window visibility and the drag press count sit behind locks of their own. What has to outlast a
 * lock is copied out first.
 */
#include "app/wheel_commands.hpp"

#include <optional>

#include "app/app_core.hpp"
#include "app/runner.hpp"
#include "app/wheel_state.hpp"
#include "app/wheel_window.hpp"
#include "domain/drag_trigger.hpp"
#include "domain/wheel_geometry.hpp"

namespace orbel {

void wheel_page(shell::App& app, std::int64_t delta) {
    auto core = app.state<AppCore>().lock();
    WheelState& wheel = core->wheel;
    const std::size_t page =
        wheel_page_after(wheel.wheel_items.size(), wheel.wheel_page_index, delta);
    // Staying on the same page skips the layout, but the render is still sent.
    if (page != wheel.wheel_page_index) {
        wheel.wheel_page_index = page;
        layout_wheel_page(wheel);
    }
    emit_wheel_render(app, build_wheel_render(*core));
}

void wheel_commit(shell::App& app, std::size_t index) {
    std::optional<WheelItem> item;
    {
        auto core = app.state<AppCore>().lock();
        // The index counts within the current page. One past its end starts nothing and leaves the
        // wheel open.
        if (index < core->wheel.page_items.size())
            item = core->wheel.page_items[index];
    }
    if (!item)
        return;
    // The run gets its own copy of the list, so files picked later do not affect it.
    std::vector<std::filesystem::path> files = app.state<AppCore>().lock()->files;

    spawn_detached_run(app, [&app, item = std::move(*item), files = std::move(files)]() mutable {
        run_item_job_notify(app, std::move(item), std::move(files));
    });

    if (auto window = app.window(wheel_window_label))
        (void)window->hide();
    app.state<WheelWindow>().lock()->visible = false;
}

void preview_wheel(shell::App& app) {
    WheelRender render;
    {
        auto core = app.state<AppCore>().lock();
        if (core->files.empty())
            return;
        // Sets the mode again, unchanged, before the render is built from the wheel's state.
        set_wheel_mode(*core, core->mode);
        render = build_wheel_render(*core);
    }
    (void)ensure_wheel_window(app);
    const std::uint64_t press = app.state<DragTriggerState>().lock()->press_count;
    {
        auto wheel_window = app.state<WheelWindow>().lock();
        show_wheel_at_cursor(app, *wheel_window);
        // Ties the open wheel to the press count read just before it was shown.
        wheel_window->release_kept_open = press;
    }
    emit_wheel_render(app, render);
}

}  // namespace orbel
