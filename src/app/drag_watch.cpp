// The start of drag detection: the sample listener, the sampler and relay threads, and the
// wheel's drop target.
#include <cstdio>
#include <memory>

#include "app/drag_handler.hpp"
#include "app/sample_relay.hpp"
#include "app/startup_hooks.hpp"
#include "app/wheel_window.hpp"
#include "domain/drop_state.hpp"
#include "domain/sample.hpp"
#include "platform/wheel_drop_target.hpp"
#include "platform/x11_input_probe.hpp"

namespace orbel {

void start_drag_watch(shell::App& app) {
    // A null result is replaced by a NoInputProbe, so the relay is handed a probe in either case.
    std::unique_ptr<platform::InputProbe> probe = platform::open_x11_input_probe();
    if (!probe)
        probe = std::make_unique<platform::NoInputProbe>();
    start_drag_watch(app, std::move(probe));
}

void start_drag_watch(shell::App& app, std::unique_ptr<platform::InputProbe> probe) {
    // The listener and the drop target get the same DropState; through it, what the target saw
    // reaches on_drag_sample with the next sample.
    auto drop_state = app.shared_state<DropState>();
    app.listen(sample_event, [&app, drop_state](const shell::Json& payload) {
        auto sample = sample_from_json(payload);
        if (!sample)
            return;
        on_drag_sample(app, *sample, *drop_state);
    });

    // The listener is already in place when the relay starts, so the first sample finds its
    // handler.
    SampleRelay(app, std::move(probe)).detach();

    // A failed registration is only reported; the listener and the relay keep running.
    auto registered = platform::register_wheel_drop_target(app, wheel_window_label, drop_state);
    if (!registered)
        std::fprintf(stderr, "RegisterDragDrop failed: %s\n", registered.error().c_str());
}

}  // namespace orbel
