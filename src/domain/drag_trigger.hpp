#pragma once
// The drag trigger: turns the stream of input samples into decisions about the wheel. During one
// press of the left button the wheel opens in the mode of a configured modifier chord once the
// chord was chosen, the clipboard sequence moved on since the press began and files are there.
// It knows nothing of windows or files; the caller keeps its state and acts on its decisions.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "domain/catalogue.hpp"

namespace orbel {

// The trigger's memory between samples. One instance lives behind its own lock.
struct DragTriggerState {
    bool button_was_down = false;
    std::uint32_t previous_mask = 0;
    std::uint64_t press_count = 0;
    std::uint64_t idle_sequence = 0;   // clipboard sequence of the last button-up sample
    std::uint64_t press_sequence = 0;  // idle_sequence as it was when the press began
    std::optional<WheelMode> pending_mode;
    std::uint32_t pending_mask = 0;  // read only while pending_mode is set
    double pending_since = 0;        // seconds; read only while pending_mode is set
    double latch_window = 0.25;      // how long a chosen chord counts after it was let go
    std::optional<std::uint64_t> active_sequence;  // sequence at the last show in this press
    std::optional<WheelMode> last_mode;
    bool cancelled = false;

    bool operator==(const DragTriggerState&) const = default;
};

struct TriggerInput {
    std::uint64_t clipboard_sequence = 0;
    double timestamp = 0;  // seconds
    std::uint32_t modifier_mask = 0;
    bool button_down = false;
    bool escape_down = false;
    bool has_files = false;
    bool enabled = true;  // detection not paused
};

struct TriggerBinding {
    std::uint32_t modifier_mask = 0;
    WheelMode mode = WheelMode::convert;

    bool operator==(const TriggerBinding&) const = default;
};

namespace trigger {
struct None {
    bool operator==(const None&) const = default;
};
struct Show {
    WheelMode mode;
    bool operator==(const Show&) const = default;
};
struct Released {
    std::uint64_t press_count;
    bool operator==(const Released&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
}  // namespace trigger

using TriggerDecision =
    std::variant<trigger::None, trigger::Show, trigger::Released, trigger::Cancel>;

// One binding per mode, in the order convert, tools, actions; a mode whose mask is 0 gets none.
std::vector<TriggerBinding> build_trigger_bindings(std::uint32_t convert_modifier,
                                                   std::uint32_t tools_modifier,
                                                   std::uint32_t actions_modifier);

// Advances `state` by one sample and says what should happen to the wheel.
TriggerDecision step_drag_trigger(DragTriggerState& state, const TriggerInput& input,
                                  const std::vector<TriggerBinding>& bindings);

}  // namespace orbel
