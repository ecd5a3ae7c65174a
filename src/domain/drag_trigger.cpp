/*
 * Steps a state machine by one input sample at a time. step_drag_trigger hands button-up samples
 * to on_button_up, which clears the press; for the others it checks, in this order, for a stop,
 * for a change after the wheel was shown, for a newly chosen chord and for one still pending. A
 * chosen chord waits in pending_mode until fire finds a new clipboard sequence and files. Samples
 * must come in order, since each is compared with the button and modifiers of the one before.
 */
#include "domain/drag_trigger.hpp"

#include <bit>

namespace orbel {

namespace {

// Tests that no bit of mask is missing from held: 0b0110 passes against 0b0111 but not against
// 0b0101. A mask of 0 passes against anything, which is why choose_chord rejects it first.
bool all_held(std::uint32_t mask, std::uint32_t held) {
    return (mask & ~held) == 0;
}

TriggerDecision on_button_up(DragTriggerState& state, const TriggerInput& input) {
    // Read before it is overwritten, so that Released comes once, on the change from down to up,
    // and further button-up samples give None.
    const bool was_down = state.button_was_down;
    state.button_was_down = false;
    state.previous_mask = input.modifier_mask;
    state.idle_sequence = input.clipboard_sequence;
    state.pending_mode.reset();
    state.active_sequence.reset();
    state.cancelled = false;
    state.last_mode.reset();
    if (was_down)
        return trigger::Released{state.press_count};
    return trigger::None{};
}

void begin_press(DragTriggerState& state) {
    // The baseline is the last button-up sample, not the current one, so a clipboard change that
    // arrives together with the first button-down sample still counts as new.
    state.press_sequence = state.idle_sequence;
    ++state.press_count;
    state.pending_mode.reset();
    state.active_sequence.reset();
    state.last_mode.reset();
    state.cancelled = false;
}

TriggerDecision cancel(DragTriggerState& state) {
    state.cancelled = true;
    state.last_mode.reset();
    state.pending_mode.reset();
    state.active_sequence.reset();
    return trigger::Cancel{};
}

// The held chord with the most keys; on the first sample of a press every held chord counts, later
// only one that gained a key since the previous sample. Ties go to the earlier binding.
const TriggerBinding* choose_chord(const std::vector<TriggerBinding>& bindings, std::uint32_t held,
                                   std::uint32_t previous, bool first_sample) {
    const TriggerBinding* winner = nullptr;
    for (const auto& binding : bindings) {
        const std::uint32_t mask = binding.modifier_mask;
        if (mask == 0 || !all_held(mask, held))
            continue;
        // When the held keys go from 0b01 to 0b11, a binding on 0b01 gains nothing and is skipped,
        // while one on 0b11 wins. Going back to 0b01 picks neither, so letting go of a key does
        // not switch the mode.
        if (!first_sample && (mask & ~previous) == 0)
            continue;
        if (winner == nullptr || std::popcount(mask) > std::popcount(winner->modifier_mask))
            winner = &binding;
    }
    return winner;
}

bool pending_chord_still_counts(const DragTriggerState& state, const TriggerInput& input) {
    if (all_held(state.pending_mask, input.modifier_mask))
        return true;
    // Time runs from the sample that chose the chord: chosen at 10.0 and let go at 10.1, it counts
    // up to 10.25 with the default window.
    const double elapsed = input.timestamp - state.pending_since;
    // Written so that a NaN fails: a clock that steps backwards drops the chord too.
    return elapsed >= 0 && elapsed <= state.latch_window;
}

TriggerDecision fire(DragTriggerState& state, const TriggerInput& input) {
    if (input.clipboard_sequence == state.press_sequence || !input.has_files)
        return trigger::None{};  // the chord stays pending
    const WheelMode mode = *state.pending_mode;
    state.pending_mode.reset();
    // The same mode is shown once per press; a chord for another mode gets its own Show.
    if (state.last_mode == mode)
        return trigger::None{};
    state.last_mode = mode;
    state.active_sequence = input.clipboard_sequence;
    return trigger::Show{mode};
}

}  // namespace

std::vector<TriggerBinding> build_trigger_bindings(std::uint32_t convert_modifier,
                                                   std::uint32_t tools_modifier,
                                                   std::uint32_t actions_modifier) {
    std::vector<TriggerBinding> bindings;
    for (const TriggerBinding binding : {TriggerBinding{convert_modifier, WheelMode::convert},
                                         TriggerBinding{tools_modifier, WheelMode::tools},
                                         TriggerBinding{actions_modifier, WheelMode::actions}}) {
        if (binding.modifier_mask != 0)
            bindings.push_back(binding);
    }
    return bindings;
}

TriggerDecision step_drag_trigger(DragTriggerState& state, const TriggerInput& input,
                                  const std::vector<TriggerBinding>& bindings) {
    if (!input.button_down)
        return on_button_up(state, input);

    const bool was_down = state.button_was_down;
    const std::uint32_t previous = state.previous_mask;
    state.button_was_down = true;
    state.previous_mask = input.modifier_mask;

    const bool stop = !input.enabled || input.escape_down;
    if (!was_down) {
        begin_press(state);
        if (stop)
            return cancel(state);
    } else {
        // Cancel is reported once; after that the press stays dead until the button comes up, even
        // if the stop condition ends.
        if (stop)
            return state.cancelled ? TriggerDecision{trigger::None{}} : cancel(state);
        if (state.cancelled)
            return trigger::None{};
    }

    // Once shown, the wheel goes when the clipboard moves on again or the files go away.
    if (state.active_sequence &&
        (*state.active_sequence != input.clipboard_sequence || !input.has_files))
        return cancel(state);

    if (const auto* winner = choose_chord(bindings, input.modifier_mask, previous, !was_down)) {
        state.pending_since = input.timestamp;
        state.pending_mask = winner->modifier_mask;
        state.pending_mode = winner->mode;
        return fire(state, input);
    }
    if (!state.pending_mode)
        return trigger::None{};
    if (!pending_chord_still_counts(state, input)) {
        state.pending_mode.reset();
        return trigger::None{};
    }
    return fire(state, input);
}

}  // namespace orbel
