#pragma once
// The sampler and relay threads of drag detection. The sampler reads one Sample every period and
// sends it on an unbounded channel; the relay emits each one, in order, as "orbel://sample" to
// every page and native listener. A sample that cannot be written as JSON is lost.

#include <chrono>
#include <memory>
#include <thread>

#include "platform/input_probe.hpp"
#include "shell/app.hpp"

namespace orbel {

inline constexpr std::chrono::milliseconds sample_period{33};

class SampleRelay {
  public:
    SampleRelay(shell::App& app, std::unique_ptr<platform::InputProbe> probe,
                std::chrono::milliseconds period = sample_period);
    // Stops the sampler, lets the relay emit what is queued, and joins both threads.
    ~SampleRelay();
    SampleRelay(const SampleRelay&) = delete;
    SampleRelay& operator=(const SampleRelay&) = delete;

    // Leaves both threads running for the rest of the process.
    void detach();

    struct Control;  // the sampler's stop signal

  private:
    std::shared_ptr<Control> control_;
    std::thread sampler_;
    std::thread relay_;
};

}  // namespace orbel
