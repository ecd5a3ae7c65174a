/*
 * Plays sequences of input samples against step_drag_trigger and compares the decision after each
 * one. A sample holds a clipboard number, a time, a key mask and flags, while DragTriggerState
 * carries what is remembered between samples, so the order of the steps matters. Each sequence
 * begins with the button up, which sets the clipboard number that the following press is compared
 * with. A wheel opens once a chord is chosen, that number has changed and files are present.
 */
#include "domain/drag_trigger.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orbel {

// Writes a decision as short text such as released(2), for use in failure messages. std::visit
// needs an overload that accepts each alternative, so a new kind of decision does not compile
// until Printer handles it.
void PrintTo(const TriggerDecision& decision, std::ostream* out) {
    struct Printer {
        std::ostream* out;
        void operator()(const trigger::None&) const { *out << "none"; }
        void operator()(const trigger::Show& show) const {
            *out << "show(" << wheel_mode_name(show.mode) << ")";
        }
        void operator()(const trigger::Released& released) const {
            *out << "released(" << released.press_count << ")";
        }
        void operator()(const trigger::Cancel&) const { *out << "cancel"; }
    };
    std::visit(Printer{out}, decision);
}

namespace {

// Each key is one bit, so masks combine with |, and shift | ctrl is 3. The values match the 1, 2
// and 4 given to build_trigger_bindings, which makes shift mean convert, ctrl tools and alt
// actions.
constexpr std::uint32_t shift = 1;
constexpr std::uint32_t ctrl = 2;
constexpr std::uint32_t alt = 4;

const TriggerDecision none = trigger::None{};
const TriggerDecision cancelled = trigger::Cancel{};
TriggerDecision show(WheelMode mode) {
    return trigger::Show{mode};
}
TriggerDecision released(std::uint64_t n) {
    return trigger::Released{n};
}

// The values are positional, so a change to the order of the fields in TriggerInput must be
// followed here and in up. The two helpers differ in the button flag, and up also reports no
// files.
TriggerInput down(std::uint32_t mask, std::uint64_t sequence, double time, bool files = true) {
    return TriggerInput{sequence, time, mask, true, false, files, true};
}
TriggerInput up(std::uint64_t sequence, double time = 0, std::uint32_t mask = 0) {
    return TriggerInput{sequence, time, mask, false, false, false, true};
}
TriggerInput with_escape(TriggerInput input) {
    input.escape_down = true;
    return input;
}
TriggerInput paused(TriggerInput input) {
    input.enabled = false;
    return input;
}

struct Step {
    TriggerInput input;
    TriggerDecision expected;
};

// Feeds the steps in order to one trigger and checks every decision.
void run(const std::vector<Step>& steps,
         const std::vector<TriggerBinding>& bindings = build_trigger_bindings(1, 2, 4),
         DragTriggerState state = {}) {
    // The state is run's own copy and is updated by each call, so a step sees the effects of all
    // earlier ones, and two runs share nothing.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(step_drag_trigger(state, steps[i].input, bindings), steps[i].expected)
            << "at step " << i;
}

TEST(DragTrigger, BindingsFollowModeOrderAndSkipSwitchedOffModes) {
    EXPECT_EQ(build_trigger_bindings(1, 2, 4),
              (std::vector<TriggerBinding>{
                  {1, WheelMode::convert}, {2, WheelMode::tools}, {4, WheelMode::actions}}));
    // A mask of 0 switches a mode off, so only tools is bound here. Its chord of 3 needs two keys.
    EXPECT_EQ(build_trigger_bindings(0, 3, 0),
              (std::vector<TriggerBinding>{{3, WheelMode::tools}}));
    EXPECT_TRUE(build_trigger_bindings(0, 0, 0).empty());
}

TEST(DragTrigger, ChordHeldBeforeThePressWaitsForTheClipboardAndFiles) {
    // The first sample sets the idle number to 10, so samples that still carry 10 wait, however
    // long the chord is held. Number 11 counts as the change, but the wheel opens only at 6.1,
    // when files are reported too. The release is announced once, and a further button-up sample
    // gives nothing.
    run({
        {up(10), none},
        {down(shift, 10, 0.0), none},         // pending from the first sample
        {down(shift, 10, 5.0), none},         // long after the latch window: still held
        {down(shift, 11, 6.0, false), none},  // the clipboard moved but no files yet
        {down(shift, 11, 6.1), show(WheelMode::convert)},
        {down(shift, 11, 6.2), none},
        {up(12), released(1)},
        {up(12), none},
    });
}

TEST(DragTrigger, ReleasedChordCountsOnlyWithinTheLatchWindow) {
    // Let go 0.1 s after choosing it; the clipboard moves at 0.25 s, the window's last moment.
    run({
        {up(1), none},
        {down(0, 1, 0.0), none},
        {down(shift, 1, 1.0), none},
        {down(0, 1, 1.1), none},
        {down(0, 2, 1.25), show(WheelMode::convert)},
    });
    // The clipboard has not moved by the end of the window: the first later sample drops it.
    run({
        {up(1), none},
        {down(0, 1, 0.0), none},
        {down(shift, 1, 1.0), none},
        {down(0, 1, 1.1), none},
        {down(0, 1, 1.3), none},
        {down(0, 2, 1.31), none},
    });
    // A clock that steps backwards drops a released chord at once.
    run({
        {up(1), none},
        {down(0, 1, 5.0), none},
        {down(shift, 1, 5.0), none},
        {down(0, 2, 4.9), none},
        {down(0, 2, 5.0), none},
    });
    // Every ordered comparison with NaN is false, so a sample without a usable time must not pass
    // as being inside the window. The released chord is dropped although the clipboard has
    // changed.
    run({
        {up(1), none},
        {down(0, 1, 0.0), none},
        {down(shift, 1, 0.0), none},
        {down(0, 2, std::numeric_limits<double>::quiet_NaN()), none},
    });
}

TEST(DragTrigger, WidestChordWinsAndTiesGoToTheEarlierMode) {
    const std::vector<TriggerBinding> one_two_three = {
        {1, WheelMode::convert}, {2, WheelMode::tools}, {3, WheelMode::actions}};
    // All three chords are contained in the held mask 3. The one for actions has two keys and wins
    // although it comes last. Without it, convert and tools tie at one key each, and convert comes
    // first.
    run({{up(1), none}, {down(shift | ctrl, 2, 0), show(WheelMode::actions)}}, one_two_three);
    run({{up(1), none}, {down(shift | ctrl, 2, 0), show(WheelMode::convert)}},
        build_trigger_bindings(1, 2, 0));
    // Two modes on one chord: only the earlier can open.
    run({{up(1), none}, {down(ctrl, 2, 0), show(WheelMode::tools)}},
        build_trigger_bindings(0, 2, 2));
    // A chord with a key the samples never carry never wins.
    run({{up(1), none}, {down(shift | ctrl | alt, 2, 0), none}}, build_trigger_bindings(8, 9, 0));
}

TEST(DragTrigger, AnotherChordDuringThePressReopensInItsMode) {
    // The chord completed by the newly pressed key decides. At 0.2 shift and ctrl are both held,
    // and a plain tie would give convert, but ctrl is the new key, so tools opens. At 0.4 shift is
    // the new one and convert returns. Letting go of a key, as at 0.3, changes nothing.
    run({
        {up(1), none},
        {down(shift, 1, 0.0), none},
        {down(shift, 2, 0.1), show(WheelMode::convert)},
        {down(shift | ctrl, 2, 0.2), show(WheelMode::tools)},
        {down(ctrl, 2, 0.3), none},
        {down(shift | ctrl, 2, 0.4), show(WheelMode::convert)},
        // Choosing the mode already shown changes nothing.
        {down(ctrl, 2, 0.5), none},
        {down(shift | ctrl, 2, 0.6), none},
    });
}

TEST(DragTrigger, ShownWheelIsCancelledOnceByANewClipboardOrMissingFiles) {
    const std::vector<Step> opened = {
        {up(1), none},
        {down(shift, 1, 0.0), none},
        {down(shift, 2, 0.1), show(WheelMode::convert)},
    };
    // Copies the opening steps on each call, so one tail does not carry over into the next run.
    auto with = [&](std::vector<Step> tail) {
        std::vector<Step> steps = opened;
        steps.insert(steps.end(), tail.begin(), tail.end());
        return steps;
    };
    // The wheel was shown for number 2, so 3 cancels it. After that the press stays closed:
    // neither another number nor another chord reopens it, and only the release is still reported.
    run(with({{down(shift, 3, 0.2), cancelled},
              {down(shift, 3, 0.3), none},
              {down(shift | ctrl, 4, 0.4), none},
              {up(5), released(1)}}));
    run(with({{down(shift, 2, 0.2, false), cancelled},
              {down(shift, 2, 0.3), none},
              {up(5), released(1)}}));
}

TEST(DragTrigger, EscapeAndPauseCancelThePress) {
    // Escape cancels even before a wheel is shown, and only once per press. Cancelled presses are
    // counted too, so the second release reports 2. The second press needs number 3, because the
    // button-up sample before it carried 2.
    run({
        {up(1), none},
        {with_escape(down(shift, 1, 0)), cancelled},
        {with_escape(down(shift, 2, 0.1)), none},
        {down(shift, 2, 0.2), none},
        {up(2), released(1)},
        // The next press starts afresh.
        {down(shift, 2, 1.0), none},
        {down(shift, 3, 1.1), show(WheelMode::convert)},
        {with_escape(down(shift, 3, 1.2)), cancelled},
        {up(3), released(2)},
    });
    // A pause behaves like escape, and a new press that is still paused gets a cancel of its own.
    run({
        {up(1), none},
        {paused(down(shift, 1, 0)), cancelled},
        {paused(down(shift, 2, 0.1)), none},
        {up(2), released(1)},
        {paused(down(shift, 2, 1.0)), cancelled},
    });
}

TEST(DragTrigger, ButtonUpClearsThePressButKeepsItsNumber) {
    DragTriggerState state;
    const auto bindings = build_trigger_bindings(1, 2, 4);
    // The mask is already held before the press, and number 7 becomes the idle number. The change
    // to 8 then opens the wheel, so the release below ends a press with something to clear.
    step_drag_trigger(state, up(7, 0, shift), bindings);
    step_drag_trigger(state, down(shift, 7, 0.0), bindings);
    step_drag_trigger(state, down(shift, 8, 0.1), bindings);
    EXPECT_EQ(step_drag_trigger(state, up(9, 0, ctrl), bindings), released(1));

    DragTriggerState expected;
    expected.press_count = 1;
    expected.idle_sequence = 9;
    expected.press_sequence = 7;
    expected.previous_mask = ctrl;
    // These two are copied from the result, so the comparison leaves them open. Fields not named
    // here are expected to be back at their defaults.
    expected.pending_mask = state.pending_mask;
    expected.pending_since = state.pending_since;
    EXPECT_EQ(state, expected);
}

}  // namespace
}  // namespace orbel
