#include "app/drag_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/app_core.hpp"
#include "app/startup_hooks.hpp"
#include "app/wheel_commands.hpp"
#include "app/wheel_window.hpp"
#include "app/worker_process.hpp"
#include "app_fixture.hpp"
#include "fake_backend.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;
using Tone = std::pair<FeedbackSound, bool>;

// What the handler asked for, in order: each tone with whether sound was on.
struct RecordingTones final : ToneSink {
    std::vector<Tone> played;
    void play(FeedbackSound sound, bool enabled) override { played.emplace_back(sound, enabled); }
};

// The drag road over the fake shell: the four shared objects, the wheel window, and a clock of
// samples.
class DragHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // the tones must never wait for a sound card
        AppCore core;
        core.config.sound_enabled = false;
        shell.app->manage(std::move(core));
        register_drag_state(*shell.app);
        shell.app->manage(LiveWorkers(test::build_worker_launch()));
        ASSERT_TRUE(ensure_wheel_window(*shell.app));
        drop_state = shell.app->shared_state<DropState>();
    }

    void feed(bool down, std::uint32_t mask, std::uint64_t sequence, Paths files = {}) {
        Sample sample;
        sample.button_down = down;
        sample.modifier_mask = mask;
        sample.clipboard_sequence = sequence;
        sample.timestamp = time += 0.033;
        sample.cursor = pointer;
        sample.files_available = !files.empty();
        sample.files = std::move(files);
        on_drag_sample(*shell.app, sample, *drop_state, *tone_sink);
        shell.backend->pump();
    }

    // A Shift-drag out of the file manager until the trigger shows the wheel, whose page then
    // draws it (as the platform reports), unless told it does not.
    void open_with_shift(const Paths& files, bool drawn = true) {
        feed(false, 0, 1);
        feed(true, 1, 1, files);
        feed(true, 1, 2, files);
        if (drawn)
            page_draws_wheel();
    }
    void page_draws_wheel() {
        auto wheel = shell.app->state<WheelWindow>().lock();
        wheel->drawn_show = wheel->shows;
    }

    std::size_t renders() const {
        const auto events = shell.backend->page_events();
        return std::count_if(events.begin(), events.end(), [](const test::PageEvent& e) {
            return e.window == "wheel" && e.event == "wheel:render";
        });
    }
    nlohmann::json last_render() const {
        nlohmann::json last;
        for (const auto& e : shell.backend->page_events())
            if (e.event == "wheel:render")
                last = e.payload;
        return last;
    }

    bool visible() { return shell.app->state<WheelWindow>().lock()->visible; }
    AppCore core() {
        auto guard = shell.app->state<AppCore>().lock();
        return *guard;
    }

    // Moves a drag over the wheel to the centre of segment `k` (or to `offset` from the window's
    // corner) and lets one sample see it.
    void drag_over_segment(std::size_t k) {
        const WheelPoint centre = core().wheel.item_centres->at(k);
        drag_over({centre.x, centre.y});
    }
    // As the drop target records it: the drag's files and its screen position, where the
    // sampler sees the pointer too.
    void drag_over(WheelPoint offset) {
        pointer = on_screen(offset);
        {
            auto state = drop_state->lock();
            state->paths = {"/pictures/a.png"};
            state->cursor = pointer;
        }
        feed(true, 1, 2);
    }
    std::pair<double, double> on_screen(WheelPoint offset) {
        WheelWindow place = *shell.app->state<WheelWindow>().lock();
        return {place.x + offset.x, place.y + offset.y};
    }
    void release_over_wheel(const Paths& paths) {
        {
            auto state = drop_state->lock();
            state->paths = paths;
            state->dropped = true;
        }
        feed(false, 0, 3);
    }
    // Released at `offset` from the window's corner before any sample saw the drag get there.
    void release_at(WheelPoint offset, const Paths& paths) {
        {
            auto state = drop_state->lock();
            drop_target_drop_started(*state, on_screen(offset));
            drop_target_drop(*state, paths);
        }
        feed(false, 0, 3);
    }
    WheelPoint segment_centre(std::size_t k) { return core().wheel.item_centres->at(k); }

    // Waits for a run started from the wheel to end.
    void wait_for_run(const std::filesystem::path& dir, std::size_t files) {
        const auto count = [&] {
            return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                          std::filesystem::directory_iterator()));
        };
        for (int i = 0; i < 1000 && count() < files; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(shell.backend->pump_until([&] { return !core().busy; }));
    }

    void set_sound(bool on) { shell.app->state<AppCore>().lock()->config.sound_enabled = on; }

    test::FakeShell shell;
    std::shared_ptr<shell::Managed<DropState>> drop_state;
    double time = 1000;
    std::pair<double, double> pointer{0, 0};  // where the samples see the pointer
    RecordingTones tones;
    ToneSink* tone_sink = &tones;
};

TEST_F(DragHandlerTest, ShowOpensTheFirstPageAtTheCursorWithOneRender) {
    open_with_shift({"/pictures/a.png"});
    EXPECT_TRUE(visible());
    const AppCore state = core();
    EXPECT_EQ(state.files, (Paths{"/pictures/a.png"}));
    EXPECT_EQ(state.mode, WheelMode::convert);
    EXPECT_EQ(renders(), 1u);
    EXPECT_EQ(last_render()["page"], 0);
    EXPECT_EQ(last_render()["page_count"], wheel_page_count(state.wheel.wheel_items.size()));
    EXPECT_EQ(last_render()["mode"], "convert");

    // The button comes up without a drop: the wheel closes.
    feed(false, 0, 3);
    EXPECT_FALSE(visible());
}

TEST_F(DragHandlerTest, ShowWithoutItemsOnlyUpdatesTheState) {
    // Files only on the drop target, none in the sample: the wheel would have nothing to offer.
    drop_state->lock()->paths = {"/pictures/a.png"};
    {
        auto state = shell.app->state<AppCore>().lock();
        state->files = {"/before.png"};
    }
    open_with_shift({});
    EXPECT_FALSE(visible());
    EXPECT_EQ(renders(), 0u);
    EXPECT_TRUE(core().files.empty());
    EXPECT_TRUE(core().wheel.page_items.empty());
    EXPECT_TRUE(shell.backend->ops.empty());
    EXPECT_TRUE(tones.played.empty());
}

TEST_F(DragHandlerTest, PausedDetectionNeverOpensAndACancelHides) {
    {
        auto state = shell.app->state<AppCore>().lock();
        state->config.paused = true;
    }
    open_with_shift({"/pictures/a.png"});
    EXPECT_FALSE(visible());
    {
        auto state = shell.app->state<AppCore>().lock();
        state->config.paused = false;
    }
    feed(false, 0, 3);
    open_with_shift({"/pictures/a.png"});
    ASSERT_TRUE(visible());
    feed(true, 1, 9, {"/pictures/a.png"});  // the clipboard moved on again
    EXPECT_FALSE(visible());
}

TEST_F(DragHandlerTest, HoverRendersOncePerSegmentChange) {
    open_with_shift({"/pictures/a.png"});
    ASSERT_TRUE(visible());
    drag_over_segment(2);
    EXPECT_EQ(core().wheel.hover, 2u);
    EXPECT_EQ(renders(), 2u);
    EXPECT_EQ(last_render()["selected"], 2);
    drag_over_segment(2);
    EXPECT_EQ(renders(), 2u);
    drag_over_segment(5);
    EXPECT_EQ(renders(), 3u);
    drag_over({wheel_centre, wheel_centre});  // the hub
    EXPECT_EQ(core().wheel.hover, std::nullopt);
    EXPECT_EQ(renders(), 4u);
    EXPECT_TRUE(last_render()["selected"].is_null());
    // Without a fresh cursor (the drag left) nothing is hit-tested.
    feed(true, 1, 2);
    EXPECT_EQ(renders(), 4u);
}

// The open tone, then one hover tick per change of segment (leaving the ring is a change too);
// with sound off the same tones are asked for as silent ones.
TEST_F(DragHandlerTest, TonesMarkTheOpeningAndEachChangeOfSegment) {
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound on" : "sound off");
        set_sound(sound);
        tones.played.clear();
        open_with_shift({"/pictures/a.png"});
        ASSERT_TRUE(visible());
        EXPECT_EQ(tones.played, (std::vector<Tone>{{FeedbackSound::open, sound}}));

        drag_over_segment(2);
        drag_over_segment(2);
        drag_over_segment(5);
        drag_over({wheel_centre, wheel_centre});  // the hub
        feed(true, 1, 2);                         // the drag left the wheel: no cursor
        feed(false, 0, 3);                        // released without a drop: the wheel closes
        EXPECT_FALSE(visible());
        EXPECT_EQ(tones.played, (std::vector<Tone>{{FeedbackSound::open, sound},
                                                   {FeedbackSound::hover, sound},
                                                   {FeedbackSound::hover, sound},
                                                   {FeedbackSound::hover, sound}}));
    }
}

// With sound off in the settings the real player never starts its audio thread or opens an output.
TEST_F(DragHandlerTest, SoundOffOpensNoAudioOutput) {
    int opened = 0;
    FeedbackPlayer player([&opened]() -> std::unique_ptr<platform::ToneOutput> {
        ++opened;
        return nullptr;
    });
    tone_sink = &player;
    set_sound(false);
    open_with_shift({"/pictures/a.png"});
    ASSERT_TRUE(visible());
    drag_over_segment(1);
    drag_over_segment(4);
    EXPECT_EQ(core().wheel.hover, 4u);
    EXPECT_FALSE(player.started());
    EXPECT_EQ(opened, 0);
}

TEST_F(DragHandlerTest, DropOnASegmentRunsItsItemOnTheDroppedFiles) {
    test::TempDir dir;
    const auto source = dir / "photo.png";
    test::write_png(test::solid_image(4, 4, {200, 10, 10}), source);

    open_with_shift({"/elsewhere/first.png"});
    ASSERT_TRUE(visible());
    const auto items = core().wheel.page_items;
    const auto jpg = std::find_if(items.begin(), items.end(),
                                  [](const WheelItem& item) { return item.id == "jpg"; });
    ASSERT_NE(jpg, items.end());
    drag_over_segment(static_cast<std::size_t>(jpg - items.begin()));

    release_over_wheel({source});
    EXPECT_FALSE(visible());
    EXPECT_EQ(core().files, (Paths{source}));
    const auto output = dir / "photo.jpg";
    for (int i = 0; i < 1000 && !std::filesystem::exists(output); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(shell.backend->pump_until([&] { return !core().busy; }));
    EXPECT_GT(std::filesystem::file_size(output), 0u);
}

TEST_F(DragHandlerTest, DropOffTheSegmentsOrOnAHiddenWheelRunsNothing) {
    open_with_shift({"/pictures/a.png"});
    drag_over({wheel_centre, wheel_centre});
    release_over_wheel({"/dropped/b.png"});
    EXPECT_FALSE(visible());
    EXPECT_EQ(core().files, (Paths{"/pictures/a.png"}));
    EXPECT_FALSE(core().busy);

    // Hidden: the flag is taken and forgotten.
    const std::string status = core().status;
    release_over_wheel({"/dropped/c.png"});
    EXPECT_FALSE(drop_state->lock()->dropped);
    EXPECT_EQ(core().files, (Paths{"/pictures/a.png"}));
    EXPECT_EQ(core().status, status);
    EXPECT_FALSE(core().busy);
}

// A wheel whose page has not drawn it showed the user nothing to choose from: a drop on it closes
// it and runs nothing, also where the page drew an earlier wheel; once drawn, the drop runs.
TEST_F(DragHandlerTest, ADropOnAWheelNotYetDrawnRunsNothing) {
    test::TempDir dir;
    const auto photo = dir / "photo.png";
    test::write_png(test::solid_image(4, 4, {200, 10, 10}), photo);
    const auto dropped_files = [&] {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()));
    };

    for (bool earlier_drawn : {false, true}) {
        SCOPED_TRACE(earlier_drawn ? "an earlier wheel was drawn" : "no wheel drawn yet");
        open_with_shift({photo}, earlier_drawn);
        if (earlier_drawn) {
            release_at({wheel_centre, wheel_centre}, {photo});  // on the hub: runs nothing
            open_with_shift({photo}, false);
        }
        ASSERT_TRUE(visible());
        release_at(segment_centre(0), {photo});
        EXPECT_FALSE(visible());
        EXPECT_FALSE(core().busy);
        std::this_thread::sleep_for(200ms);
        shell.backend->pump();
        EXPECT_EQ(dropped_files(), 1u);
    }

    open_with_shift({photo});
    release_at(segment_centre(0), {photo});
    wait_for_run(dir.path(), 2);
    EXPECT_EQ(dropped_files(), 2u);
}

// The release lands where the drop target was last told, which the last sample may not have seen:
// that segment runs, whatever was lit a moment before; the hub and the world outside run nothing.
TEST_F(DragHandlerTest, ADropRunsTheSegmentUnderItsOwnPoint) {
    test::TempDir dir;
    const auto source = dir / "photo.png";
    test::write_png(test::solid_image(4, 4, {200, 10, 10}), source);
    open_with_shift({source});
    const std::size_t n = core().wheel.page_items.size();
    ASSERT_GE(n, 2u);

    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("segment " + std::to_string(k));
        test::TempDir out;
        const auto photo = out / "photo.png";
        std::filesystem::copy_file(source, photo);
        open_with_shift({photo});
        ASSERT_TRUE(visible());
        const WheelItem item = core().wheel.page_items.at(k);
        // Lit a moment before: the next segment, or the hub for a jump straight out of it.
        if (k % 2 == 0)
            drag_over_segment((k + 1) % n);
        else
            drag_over({wheel_centre, wheel_centre});
        release_at(segment_centre(k), {photo});
        EXPECT_FALSE(visible());
        wait_for_run(out.path(), 2);
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            if (entry.path() != photo)
                made.push_back(entry.path().extension().string());
        EXPECT_EQ(made, std::vector<std::string>{"." + item.id});
    }

    struct Miss {
        const char* what;
        WheelPoint at;
    };
    const Miss misses[] = {
        {"the hub", {wheel_centre, wheel_centre}},
        {"beyond the ring", {wheel_centre + 130, wheel_centre}},
        {"the window's corner", {2, 2}},
    };
    for (const Miss& miss : misses) {
        SCOPED_TRACE(miss.what);
        open_with_shift({"/pictures/a.png"});
        ASSERT_TRUE(visible());
        drag_over_segment(1);  // lit a moment before
        release_at(miss.at, {"/dropped/b.png"});
        EXPECT_FALSE(visible());
        EXPECT_EQ(core().files, (Paths{"/pictures/a.png"}));
        EXPECT_FALSE(core().busy);
    }
}

// What is lit is the segment under the drag or none: a drag that leaves the wheel lights nothing,
// and a wheel opened again starts unlit. The leave that comes with a drop changes nothing.
TEST_F(DragHandlerTest, OnlyTheSegmentUnderTheDragIsLit) {
    open_with_shift({"/pictures/a.png"});
    drag_over_segment(2);
    ASSERT_EQ(last_render()["selected"], 2);
    const std::size_t before = renders();

    drop_target_leave(*drop_state->lock());
    feed(true, 1, 2);
    EXPECT_EQ(core().wheel.hover, std::nullopt);
    EXPECT_EQ(renders(), before + 1);
    EXPECT_TRUE(last_render()["selected"].is_null());
    feed(true, 1, 2);
    EXPECT_EQ(renders(), before + 1);

    // Released without a drop: the wheel closes with nothing lit, and opens so again.
    drag_over_segment(3);
    feed(false, 0, 3);
    EXPECT_FALSE(visible());
    EXPECT_EQ(core().wheel.hover, std::nullopt);
    open_with_shift({"/pictures/a.png"});
    ASSERT_TRUE(visible());
    EXPECT_TRUE(last_render()["selected"].is_null());

    drag_over_segment(4);
    drop_target_leave(*drop_state->lock(), /*dropping=*/true);
    feed(true, 1, 2);
    EXPECT_EQ(core().wheel.hover, 4u);
}

// GTK fetches a drop's files only after the button is up, so a sample can see the release first.
TEST_F(DragHandlerTest, AReleaseBeforeTheDropsFilesKeepsTheWheelForThem) {
    test::TempDir dir;
    const auto source = dir / "photo.png";
    test::write_png(test::solid_image(4, 4, {200, 10, 10}), source);

    open_with_shift({"/elsewhere/first.png"});
    const auto items = core().wheel.page_items;
    const auto jpg = std::find_if(items.begin(), items.end(),
                                  [](const WheelItem& item) { return item.id == "jpg"; });
    ASSERT_NE(jpg, items.end());
    drop_target_enter(*drop_state->lock(), {source}, {0, 0});
    drag_over_segment(static_cast<std::size_t>(jpg - items.begin()));

    drop_target_leave(*drop_state->lock(), /*dropping=*/true);
    drop_target_drop_started(*drop_state->lock(), pointer);
    feed(false, 0, 3);
    feed(false, 0, 3);
    EXPECT_TRUE(visible());

    drop_target_drop(*drop_state->lock(), {source});
    feed(false, 0, 3);
    EXPECT_FALSE(visible());
    EXPECT_EQ(core().files, (Paths{source}));
    const auto output = dir / "photo.jpg";
    for (int i = 0; i < 1000 && !std::filesystem::exists(output); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(shell.backend->pump_until([&] { return !core().busy; }));
    EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(DragHandlerTest, AHeldReleaseGivesUpWhenTheDropNeverComes) {
    open_with_shift({"/pictures/a.png"});
    drop_target_enter(*drop_state->lock(), {"/pictures/a.png"}, {0, 0});
    drag_over_segment(1);
    drop_target_drop_started(*drop_state->lock(), {0, 0});
    feed(false, 0, 3);
    for (int i = 0; i < 12; ++i)  // about 0.4 s
        feed(false, 0, 3);
    EXPECT_TRUE(visible());
    for (int i = 0; i < 4; ++i)
        feed(false, 0, 3);
    EXPECT_FALSE(visible());
    EXPECT_EQ(drop_state->lock()->release_held_since, std::nullopt);
    EXPECT_EQ(core().files, (Paths{"/pictures/a.png"}));

    // A drag that left the wheel brings no drop: its release closes the wheel at once.
    open_with_shift({"/pictures/a.png"});
    drop_target_enter(*drop_state->lock(), {"/pictures/a.png"}, {0, 0});
    drag_over_segment(1);
    drop_target_leave(*drop_state->lock());
    feed(false, 0, 3);
    EXPECT_FALSE(visible());
}

// The preview button opens the wheel on its click's button-up, which the sampler may see only
// afterwards: that release keeps the wheel open; the next click closes it.
TEST_F(DragHandlerTest, ClicksOnThePreviewKeepItOpenAndClicksElsewhereCloseIt) {
    shell.app->state<AppCore>().lock()->files = {"/pictures/a.png"};
    feed(false, 0, 1);
    feed(true, 0, 1);  // the click on the preview button, seen down
    preview_wheel(*shell.app);
    shell.backend->pump();
    ASSERT_TRUE(visible());
    feed(false, 0, 1);
    EXPECT_TRUE(visible());

    // A click on the wheel (its pager) keeps it open; a click elsewhere closes it.
    pointer = on_screen({186, 355});
    feed(true, 0, 1);
    feed(false, 0, 1);
    EXPECT_TRUE(visible());
    pointer = on_screen({-40, 186});
    feed(true, 0, 1);
    feed(false, 0, 1);
    EXPECT_FALSE(visible());
}

}  // namespace
}  // namespace orbel
