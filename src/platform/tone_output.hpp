#pragma once
// The default audio output, playing queued tone buffers (signed 16-bit, one channel) one after
// another in the order queued, converted to the device's own rate and channel count.

#include <cstdint>
#include <memory>
#include <vector>

namespace orbel::platform {

class ToneOutput {
  public:
    virtual ~ToneOutput() = default;
    virtual void queue(const std::vector<std::int16_t>& samples) = 0;
};

// Opens the default output for mono tones at `sample_rate`; nullptr when there is none.
std::unique_ptr<ToneOutput> open_default_tone_output(int sample_rate);

}  // namespace orbel::platform
