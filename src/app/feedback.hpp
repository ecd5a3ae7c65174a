#pragma once
// The wheel's two feedback tones: one when it opens, a short tick when the highlighted segment
// changes. Tones are synthesized on the caller's thread and played in order by an audio thread
// that starts on the first enabled call; without an audio output they are dropped silently.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/channel.hpp"
#include "platform/tone_output.hpp"

namespace orbel {

enum class FeedbackSound { open, hover };

inline constexpr int feedback_sample_rate = 22050;

// The tone's samples: a half-sine envelope over an exponential decay of a sine wave.
std::vector<std::int16_t> synthesize_tone(FeedbackSound sound);

// Lets a hover tick through unless the previous one let through is less than 40 ms old.
class HoverThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    bool let_through(Clock::time_point now);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
};

// Where the wheel's tones go: `enabled` false asks for silence.
class ToneSink {
  public:
    virtual ~ToneSink() = default;
    virtual void play(FeedbackSound sound, bool enabled) = 0;
};

// Plays tones on an output opened by its audio thread. The thread and the output are made on the
// first enabled call only.
class FeedbackPlayer final : public ToneSink {
  public:
    using OpenOutput = std::function<std::unique_ptr<platform::ToneOutput>()>;

    explicit FeedbackPlayer(OpenOutput open_output);
    // Lets the audio thread play what is queued, then joins it.
    ~FeedbackPlayer();
    FeedbackPlayer(const FeedbackPlayer&) = delete;
    FeedbackPlayer& operator=(const FeedbackPlayer&) = delete;

    void play(FeedbackSound sound, bool enabled) override;
    bool started() const;

  private:
    const ChannelSender<std::vector<std::int16_t>>& sender();

    OpenOutput open_output_;
    HoverThrottle hover_throttle_;
    mutable std::mutex start_mutex_;
    std::optional<ChannelSender<std::vector<std::int16_t>>> sender_;
    std::thread audio_thread_;
};

// The process's player on the default audio output.
ToneSink& feedback_tones();

// Plays on the process's player; returns without waiting for playback.
void play_feedback(FeedbackSound sound, bool enabled);

}  // namespace orbel
