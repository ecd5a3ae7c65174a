/*
 * Checks the feedback sounds at three levels: the synthesized samples and the hover throttle as
 * plain values, the player against a recording output, and the real output on a working and a
 * missing SDL driver. The player tests pass FeedbackPlayer a factory that shares a Recorder with
 * the test. They let the player go out of scope before reading the record without its lock, so
 * they rely on its destructor finishing what it was sent.
 */
#include "app/feedback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace orbel {
namespace {

using namespace std::chrono_literals;

TEST(FeedbackTone, ShapeLengthAndSampleValues) {
    struct Case {
        FeedbackSound sound;
        std::size_t length;
        std::size_t index;
        std::int16_t value;  // truncated toward zero
    };
    // The third case reads the last sample of the open tone, index 1542 of 1543, which must end on
    // 0 just as the first sample starts there.
    for (const Case& c :
         {Case{FeedbackSound::open, 1543, 100, -670}, Case{FeedbackSound::hover, 617, 50, 718},
          Case{FeedbackSound::open, 1543, 1542, 0}}) {
        const auto tone = synthesize_tone(c.sound);
        ASSERT_EQ(tone.size(), c.length);
        EXPECT_EQ(tone.front(), 0);
        EXPECT_EQ(tone[c.index], c.value);
        // Compares magnitudes because samples can be negative, such as the -670 above; the peak
        // must lie between 1001 and 4200.
        const auto loudest = std::max_element(
            tone.begin(), tone.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
        EXPECT_LE(std::abs(*loudest), 4200);
        EXPECT_GT(std::abs(*loudest), 1000);
    }
}

TEST(FeedbackTone, HoverTicksAreAtLeastFortyMillisecondsApart) {
    HoverThrottle throttle;
    const auto start = HoverThrottle::Clock::now();
    EXPECT_TRUE(throttle.let_through(start));
    EXPECT_FALSE(throttle.let_through(start + 30ms));  // held back; the stored time stays
    // Measured from the tick let through at 0; had the refused one at 30 ms been stored, the gap
    // would be 20 ms and this would fail.
    EXPECT_TRUE(throttle.let_through(start + 50ms));
    EXPECT_FALSE(throttle.let_through(start + 89ms));
    // The limit is inclusive: 89 is 39 ms after the tick at 50 and is refused, while 90 is exactly
    // 40 ms after it.
    EXPECT_TRUE(throttle.let_through(start + 90ms));
}

// Records what reaches the output, in order.
struct Recorder {
    std::mutex mutex;
    int opened = 0;
    std::vector<std::size_t> lengths;
};

class RecordingOutput final : public platform::ToneOutput {
  public:
    explicit RecordingOutput(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void queue(const std::vector<std::int16_t>& samples) override {
        std::lock_guard lock(recorder_->mutex);
        recorder_->lengths.push_back(samples.size());
    }

  private:
    std::shared_ptr<Recorder> recorder_;
};

FeedbackPlayer::OpenOutput recording(std::shared_ptr<Recorder> recorder, bool available = true) {
    return [recorder, available]() -> std::unique_ptr<platform::ToneOutput> {
        std::lock_guard lock(recorder->mutex);
        // Counted before the availability check, so a failed attempt to open shows up as well.
        ++recorder->opened;
        if (!available)
            return nullptr;
        return std::make_unique<RecordingOutput>(recorder);
    };
}

TEST(FeedbackPlayer, DisabledSoundNeverOpensTheOutput) {
    auto recorder = std::make_shared<Recorder>();
    {
        FeedbackPlayer player(recording(recorder));
        player.play(FeedbackSound::open, false);
        player.play(FeedbackSound::hover, false);
        EXPECT_FALSE(player.started());
    }
    EXPECT_EQ(recorder->opened, 0);
}

TEST(FeedbackPlayer, TonesPlayInTheOrderSentOnOneOutput) {
    auto recorder = std::make_shared<Recorder>();
    {
        FeedbackPlayer player(recording(recorder));
        player.play(FeedbackSound::hover, true);
        player.play(FeedbackSound::open, true);
        EXPECT_TRUE(player.started());
    }
    EXPECT_EQ(recorder->opened, 1);
    // The two tones differ in length, so the sizes alone prove that hover came before open.
    EXPECT_EQ(recorder->lengths, (std::vector<std::size_t>{617, 1543}));
}

TEST(FeedbackPlayer, WithoutAnOutputTonesAreDroppedQuietly) {
    auto recorder = std::make_shared<Recorder>();
    {
        FeedbackPlayer player(recording(recorder, false));
        for (int i = 0; i < 5; ++i)
            player.play(FeedbackSound::open, true);
    }
    // Five tones lead to a single attempt: a failed open is not tried again.
    EXPECT_EQ(recorder->opened, 1);
    EXPECT_TRUE(recorder->lengths.empty());
}

TEST(FeedbackOutput, OpensOnAWorkingDriverAndFailsQuietlyWithoutOne) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    {
        auto output = platform::open_default_tone_output(feedback_sample_rate);
        ASSERT_NE(output, nullptr);
        output->queue(synthesize_tone(FeedbackSound::hover));
    }
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
    EXPECT_EQ(platform::open_default_tone_output(feedback_sample_rate), nullptr);
    // The environment belongs to the whole process, so a bad driver name left here would reach
    // later tests.
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace orbel
