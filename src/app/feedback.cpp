/*
 * Turns each sound request into 16-bit samples on the calling thread and passes them through a
 * channel to one audio thread. A request first has to be enabled, then a hover tick has to pass
 * the throttle, and only then are the channel and its thread created if needed. Closing the
 * channel's sending end is what ends that thread.
 */
#include "app/feedback.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orbel {

namespace {

struct ToneShape {
    double frequency;
    std::size_t length;
};

ToneShape tone_shape(FeedbackSound sound) {
    switch (sound) {
        case FeedbackSound::open:
            return {620.0, 1543};  // about 70 ms
        case FeedbackSound::hover:
            return {940.0, 617};  // about 28 ms
    }
    // Zero length yields an empty tone: the loop in synthesize_tone never runs, so nothing is
    // divided by n.
    return {0.0, 0};
}

constexpr auto hover_gap = std::chrono::milliseconds(40);

}  // namespace

std::vector<std::int16_t> synthesize_tone(FeedbackSound sound) {
    const ToneShape shape = tone_shape(sound);
    const double n = static_cast<double>(shape.length);
    std::vector<std::int16_t> samples(shape.length);
    for (std::size_t i = 0; i < shape.length; ++i) {
        const double t = static_cast<double>(i) / feedback_sample_rate;
        // The half sine starts at zero and falls back close to it, avoiding a click at either end.
        // Midway through a hover tick (i = 308, t about 0.014 s) the decay is about 0.61, limiting
        // the value to roughly 2600.
        const double value = 4200.0 * std::sin(std::numbers::pi * static_cast<double>(i) / n) *
                             std::exp(-35.0 * t) *
                             std::sin(2.0 * std::numbers::pi * shape.frequency * t);
        samples[i] = static_cast<std::int16_t>(std::trunc(std::clamp(value, -32768.0, 32767.0)));
    }
    return samples;
}

bool HoverThrottle::let_through(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A refused tick leaves last_ alone: of ticks at 0, 30 and 50 ms, the first and third pass.
    if (last_ && now - *last_ < hover_gap)
        return false;
    last_ = now;
    return true;
}

FeedbackPlayer::FeedbackPlayer(OpenOutput open_output) : open_output_(std::move(open_output)) {}

FeedbackPlayer::~FeedbackPlayer() {
    {
        std::lock_guard lock(start_mutex_);
        // Must precede the join, since the audio thread loops until its channel closes.
        sender_.reset();
    }
    if (audio_thread_.joinable())
        audio_thread_.join();
}

bool FeedbackPlayer::started() const {
    std::lock_guard lock(start_mutex_);
    return sender_.has_value();
}

const ChannelSender<std::vector<std::int16_t>>& FeedbackPlayer::sender() {
    std::lock_guard lock(start_mutex_);
    if (!sender_) {
        auto [tx, rx] = make_channel<std::vector<std::int16_t>>();
        // Without an output the thread ends at once; dropping the receiver makes every later
        // send fail, so tones are lost quietly and nothing is retried.
        audio_thread_ = std::thread([open = open_output_, rx = std::move(rx)] {
            const auto output = open();
            if (!output)
                return;
            while (auto tone = rx.receive())
                output->queue(*tone);
        });
        sender_.emplace(std::move(tx));
    }
    // The reference outlives the lock; sender_ is set once and reset only by the destructor, so
    // play must not overlap destruction.
    return *sender_;
}

void FeedbackPlayer::play(FeedbackSound sound, bool enabled) {
    if (!enabled)
        return;
    if (sound == FeedbackSound::hover && !hover_throttle_.let_through(HoverThrottle::Clock::now()))
        return;
    const auto& tx = sender();
    (void)tx.send(synthesize_tone(sound));
}

ToneSink& feedback_tones() {
    // Lives until the process ends: the audio thread keeps playing whatever was queued.
    static FeedbackPlayer& player = *new FeedbackPlayer(
        [] { return platform::open_default_tone_output(feedback_sample_rate); });
    return player;
}

void play_feedback(FeedbackSound sound, bool enabled) {
    feedback_tones().play(sound, enabled);
}

}  // namespace orbel
