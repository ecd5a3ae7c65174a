#include "app/drag_handler.hpp"

#include <optional>
#include <utility>

#include "app/app_core.hpp"
#include "app/runner.hpp"
#include "app/wheel_state.hpp"
#include "app/wheel_window.hpp"
#include "domain/wheel_geometry.hpp"

namespace orbel {

namespace {

using Paths = std::vector<std::filesystem::path>;
using Point = std::pair<double, double>;

// How long the wheel stays open after the button came up over it, for the drop's files to arrive.
constexpr double drop_wait_seconds = 0.5;

// What the drop target saw since the previous sample; the flag and the cursor are taken.
struct DropReading {
    bool dropped = false;
    std::optional<Point> drop_point;  // where the drop was released, when the target knew it
    std::optional<Point> cursor;
    bool left = false;  // the drag went off the wheel without a drop
    Paths paths;
    bool awaited = false;
    std::optional<double> release_held_since;
};

DropReading take_drop_reading(shell::Managed<DropState>& drop_state) {
    auto state = drop_state.lock();
    DropReading reading;
    reading.dropped = std::exchange(state->dropped, false);
    if (reading.dropped)
        reading.drop_point = std::exchange(state->drop_point, std::nullopt);
    reading.cursor = std::exchange(state->cursor, std::nullopt);
    reading.left = std::exchange(state->left, false);
    reading.paths = state->paths;
    reading.awaited = state->drop_awaited;
    if (reading.dropped)
        state->release_held_since.reset();  // the drop the release waited for has come
    reading.release_held_since = state->release_held_since;
    return reading;
}

TriggerDecision ask_trigger(shell::App& app, const Sample& sample, bool drop_has_paths) {
    std::vector<TriggerBinding> bindings;
    bool enabled = true;
    {
        auto core = app.state<AppCore>().lock();
        bindings = build_trigger_bindings(core->config);
        enabled = !core->config.paused;
    }
    const TriggerInput input{sample.clipboard_sequence,
                             sample.timestamp,
                             sample.modifier_mask,
                             sample.button_down,
                             sample.escape_down,
                             sample.files_available || drop_has_paths,
                             enabled};
    auto trigger = app.state<DragTriggerState>().lock();
    return step_drag_trigger(*trigger, input, bindings);
}

bool wheel_visible(shell::App& app) {
    return app.state<WheelWindow>().lock()->visible;
}

std::uint64_t press_count(shell::App& app) {
    return app.state<DragTriggerState>().lock()->press_count;
}

// A press that begins on the open wheel is a click on it (its pager, in the preview): its release
// leaves the wheel open, as the release of the click that opened the preview does.
void keep_open_for_click(shell::App& app, std::uint64_t press, const Sample& sample) {
    auto wheel_window = app.state<WheelWindow>().lock();
    const WheelPoint at = wheel_point_of(*wheel_window, sample.cursor.first, sample.cursor.second);
    if (at.x >= 0 && at.y >= 0 && at.x < wheel_size && at.y < wheel_size)
        wheel_window->release_kept_open = press;
}

// A closed wheel has nothing under the pointer; the next show starts unlit.
void forget_hover(shell::App& app) {
    app.state<AppCore>().lock()->wheel.hover.reset();
}

void hide_if_visible(shell::App& app) {
    {
        auto wheel_window = app.state<WheelWindow>().lock();
        if (!wheel_window->visible)
            return;
        hide_wheel(app, *wheel_window);
    }
    forget_hover(app);
}

bool sound_enabled(shell::App& app) {
    return app.state<AppCore>().lock()->config.sound_enabled;
}

void render_wheel(shell::App& app) {
    auto core = app.state<AppCore>().lock();
    emit_wheel_render(app, build_wheel_render(*core));
}

// Files released over the open wheel at `at` (screen pixels): the item of the segment under that
// point runs on them, detached. The hover of the last sample is up to a sample old and may lie
// on another segment, or none, when the release follows a quick move. A wheel the user has not
// seen drawn offered no choice: the drop closes it and runs nothing.
void commit_drop(shell::App& app, const Paths& paths, Point at) {
    WheelPoint on_page;
    bool drawn = false;
    {
        auto wheel_window = app.state<WheelWindow>().lock();
        drawn = wheel_drawn(*wheel_window);
        on_page = wheel_point_of(*wheel_window, at.first, at.second);
    }
    if (!drawn) {
        hide_if_visible(app);
        return;
    }
    std::optional<WheelItem> item;
    {
        auto core = app.state<AppCore>().lock();
        WheelState& wheel = core->wheel;
        const auto segment = hit_test_wheel(wheel, on_page.x, on_page.y);
        if (segment && *segment < wheel.page_items.size()) {
            item = wheel.page_items[*segment];
            set_core_files(*core, paths);
        }
    }
    hide_if_visible(app);
    if (item) {
        spawn_detached_run(app, [&app, item = std::move(*item), paths] {
            run_item_job_detached(app, item, paths);
        });
    }
}

// A drag moving over the open wheel highlights the segment under it, with a tick per change; a
// drag that has left the wheel (no cursor) highlights nothing.
void follow_hover(shell::App& app, std::optional<Point> cursor, ToneSink& tones) {
    std::optional<WheelPoint> on_page;
    if (cursor) {
        auto wheel_window = app.state<WheelWindow>().lock();
        on_page = wheel_point_of(*wheel_window, cursor->first, cursor->second);
    }
    bool changed = false;
    {
        auto core = app.state<AppCore>().lock();
        const auto before = core->wheel.hover;
        if (on_page)
            hit_test_wheel(core->wheel, on_page->x, on_page->y);
        else
            core->wheel.hover.reset();
        changed = core->wheel.hover != before;
    }
    if (!changed)
        return;
    tones.play(FeedbackSound::hover, sound_enabled(app));
    render_wheel(app);
}

void open_wheel(shell::App& app, WheelMode mode, const Paths& files, ToneSink& tones) {
    std::size_t item_count = 0;
    {
        auto core = app.state<AppCore>().lock();
        core->mode = mode;
        set_core_files(*core, files);
        set_wheel_mode(*core, mode);
        item_count = core->wheel.page_items.size();
    }
    if (item_count == 0)
        return;
    {
        auto wheel_window = app.state<WheelWindow>().lock();
        show_wheel_at_cursor(app, *wheel_window);
    }
    bool sound = false;
    {
        auto core = app.state<AppCore>().lock();
        emit_wheel_render(app, build_wheel_render(*core));
        sound = core->config.sound_enabled;
    }
    tones.play(FeedbackSound::open, sound);
}

// The button is released before the drop over the wheel has delivered its files (GTK fetches them
// after the release): hiding now would lose the drop, so the wheel waits for it, briefly.
void on_release(shell::App& app, std::uint64_t press, shell::Managed<DropState>& drop_state,
                const DropReading& drop, double now) {
    bool current = false;
    {
        auto trigger = app.state<DragTriggerState>().lock();
        current = press == trigger->press_count && !trigger->button_was_down;
    }
    if (!current || app.state<WheelWindow>().lock()->release_kept_open == press)
        return;
    if (drop.awaited && wheel_visible(app)) {
        drop_state.lock()->release_held_since = now;
        return;
    }
    hide_if_visible(app);
}

// A held release ends when its drop is no longer coming, takes too long, or a new press begins;
// the first two close the wheel as the release would have.
void check_held_release(shell::App& app, const Sample& sample,
                        shell::Managed<DropState>& drop_state, const DropReading& drop) {
    const double waited = sample.timestamp - *drop.release_held_since;
    if (drop.awaited && !sample.button_down && waited >= 0 && waited < drop_wait_seconds)
        return;
    drop_state.lock()->release_held_since.reset();
    if (!sample.button_down)
        hide_if_visible(app);
}

void forget_held_release(shell::Managed<DropState>& drop_state) {
    drop_state.lock()->release_held_since.reset();
}

}  // namespace

std::vector<TriggerBinding> build_trigger_bindings(const Config& config) {
    return build_trigger_bindings(config.convert_modifier, config.tools_modifier,
                                  config.actions_modifier);
}

void on_drag_sample(shell::App& app, const Sample& sample, shell::Managed<DropState>& drop_state) {
    on_drag_sample(app, sample, drop_state, feedback_tones());
}

void on_drag_sample(shell::App& app, const Sample& sample, shell::Managed<DropState>& drop_state,
                    ToneSink& tones) {
    const DropReading drop = take_drop_reading(drop_state);
    const std::uint64_t press_before = press_count(app);
    const TriggerDecision decision = ask_trigger(app, sample, !drop.paths.empty());
    const bool visible = wheel_visible(app);
    if (const std::uint64_t press = press_count(app); visible && press != press_before)
        keep_open_for_click(app, press, sample);

    if (drop.dropped && visible) {
        commit_drop(app, drop.paths, drop.drop_point.value_or(sample.cursor));
        return;  // this sample's decision is not acted upon
    }
    // Before the decision: a sample that closes the wheel may still have rendered its hover.
    if (visible && (drop.cursor || drop.left))
        follow_hover(app, drop.cursor, tones);

    if (drop.release_held_since) {
        if (std::holds_alternative<trigger::None>(decision))
            check_held_release(app, sample, drop_state, drop);
        else
            forget_held_release(drop_state);  // the wheel's fate is decided anew
    }
    if (const auto* show = std::get_if<trigger::Show>(&decision)) {
        // A drag left over a wheel that closed under it says nothing about this one.
        drop_state.lock()->drop_awaited = false;
        open_wheel(app, show->mode, sample.files, tones);
    } else if (const auto* released = std::get_if<trigger::Released>(&decision))
        on_release(app, released->press_count, drop_state, drop, sample.timestamp);
    else if (std::holds_alternative<trigger::Cancel>(decision))
        hide_if_visible(app);
}

}  // namespace orbel
