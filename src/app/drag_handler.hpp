#pragma once
// The per-sample handler of drag detection: joins what the drop target saw with the drag trigger's
// decision, commits a drop on a segment of the open wheel, follows the hovered segment, and opens
// or closes the wheel. Runs on the relay thread, one sample at a time; it holds at most one of the
// shared objects' locks at any moment.

#include <vector>

#include "app/config.hpp"
#include "app/feedback.hpp"
#include "domain/drag_trigger.hpp"
#include "domain/drop_state.hpp"
#include "domain/sample.hpp"
#include "shell/app.hpp"

namespace orbel {

// The modifier chords of the settings, in the order convert, tools, actions.
std::vector<TriggerBinding> build_trigger_bindings(const Config& config);

// Plays its tones on the process's player.
void on_drag_sample(shell::App& app, const Sample& sample, shell::Managed<DropState>& drop_state);
void on_drag_sample(shell::App& app, const Sample& sample, shell::Managed<DropState>& drop_state,
                    ToneSink& tones);

}  // namespace orbel
