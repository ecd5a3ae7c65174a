#include "app/wheel_window.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/startup_hooks.hpp"

#include "domain/wheel_geometry.hpp"
#include "platform/page_zoom.hpp"
#include "platform/screen.hpp"
#include "platform/wheel_shape.hpp"
#include "platform/window_scale.hpp"

namespace orbel {

namespace {

shell::WindowConfig wheel_window_config() {
    shell::WindowConfig config;
    config.label = wheel_window_label;
    config.page = "wheel.html";
    config.title = "Orbel Wheel";
    config.width = static_cast<int>(wheel_size);
    config.height = static_cast<int>(wheel_size);
    config.transparent = true;
    config.decorations = false;
    config.always_on_top = true;
    config.focused = false;
    config.skip_taskbar = true;
    config.resizable = false;
    config.visible = false;
    // Drags over the wheel belong to its own drop target, not to the shell or the web view.
    config.drag_drop_enabled = false;
    return config;
}

// What the page draws unseen once it has loaded: a picture's first page of targets, one of them
// lit, with both hub labels and the pager, so that every shape, text style and face the wheel
// uses has been drawn once before a user sees it.
WheelRender rehearsal_render() {
    const std::vector<std::filesystem::path> photo{"photo.jpg"};
    std::vector<WheelItem> items = wheel_items_from_formats(applicable_formats(photo));
    WheelRender render;
    render.all_count = items.size();
    render.page_count = (items.size() + wheel_items_per_page - 1) / wheel_items_per_page;
    items.resize(std::min(items.size(), wheel_items_per_page));
    render.items = std::move(items);
    render.selected = 0;
    render.mode = WheelMode::convert;
    render.file_label = wheel_file_label(photo);
    render.size_label = wheel_size_label(2'500'000);
    return render;
}

std::optional<WheelPoint> pointer() {
    auto cursor = platform::cursor_position();
    if (!cursor)
        return std::nullopt;
    return WheelPoint{static_cast<double>(cursor->x), static_cast<double>(cursor->y)};
}

// The monitor under the pointer; the primary one when the pointer is unknown.
std::optional<MonitorArea> monitor_of(std::optional<WheelPoint> pointer) {
    const platform::ScreenMonitors screen = platform::screen_monitors();
    std::vector<MonitorArea> monitors;
    for (const platform::ScreenRect& m : screen.monitors)
        monitors.push_back({static_cast<double>(m.x), static_cast<double>(m.y),
                            static_cast<double>(m.width), static_cast<double>(m.height)});
    return monitor_under(monitors, screen.primary, pointer);
}

}  // namespace

Status ensure_wheel_window(shell::App& app) {
    if (app.window(wheel_window_label))
        return {};
    if (auto made = app.create_window(wheel_window_config()); !made)
        return made;
    platform::keep_window_round(
        app, wheel_window_label,
        [&app] {
            (void)app.emit_to(wheel_window_label, "wheel:render", to_json(rehearsal_render()));
        },
        [&app](std::uint64_t show) { app.state<WheelWindow>().lock()->drawn_show = show; });
    platform::keep_page_unzoomed(app, wheel_window_label);
    platform::follow_window_scale(app, wheel_window_label, [&app](int scale) {
        app.state<WheelWindow>().lock()->scale = std::max(scale, 1);
    });
    return {};
}

void show_wheel_at_cursor(shell::App& app, WheelWindow& wheel_window) {
    auto window = app.window(wheel_window_label);
    if (!window)
        return;
    const auto at = pointer();
    const WheelPoint place = place_wheel(at, monitor_of(at), wheel_window.scale);
    wheel_window.x = place.x;
    wheel_window.y = place.y;
    const int x = round_to_pixel(place.x);
    const int y = round_to_pixel(place.y);
    // Until the page has drawn the render that follows, the window shows nothing: not the last
    // drag's picture, nor an empty one.
    platform::veil_wheel(app, wheel_window_label, ++wheel_window.shows);
    (void)window->set_position(x, y);
    (void)window->show();
    // Some window managers forget the position of an undecorated window while mapping it.
    (void)window->set_position(x, y);
    wheel_window.visible = true;
}

void hide_wheel(shell::App& app, WheelWindow& wheel_window) {
    if (auto window = app.window(wheel_window_label))
        (void)window->hide();
    wheel_window.visible = false;
    wheel_window.release_kept_open.reset();
}

bool wheel_drawn(const WheelWindow& wheel_window) {
    return wheel_window.visible && wheel_window.shows != 0 &&
           wheel_window.drawn_show == wheel_window.shows;
}

WheelPoint wheel_point_of(const WheelWindow& wheel_window, double screen_x, double screen_y) {
    const double scale = std::max(wheel_window.scale, 1);
    return {(screen_x - wheel_window.x) / scale, (screen_y - wheel_window.y) / scale};
}

void emit_wheel_render(shell::App& app, const WheelRender& render) {
    platform::show_pager_in_shape(app, wheel_window_label, render.page_count > 1);
    if (app.emit_to(wheel_window_label, "wheel:render", to_json(render)))
        platform::reveal_wheel_when_drawn(app, wheel_window_label);
}

}  // namespace orbel
