/*
 * Reads input on one thread and emits it to the application on another, so a slow listener does
 * not delay the next reading. A channel joins the two: the sampler owns the sending end, the relay
 * the receiving end, and either thread ending makes the other stop. Shutdown therefore starts at
 * the sampler, and the relay follows once the queue is empty.
 */
#include "app/sample_relay.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "app/channel.hpp"
#include "domain/sample.hpp"

namespace orbel {

struct SampleRelay::Control {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;

    // Sleeps for `period`; false when asked to stop.
    bool sleep(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex);
        // The predicate makes an early wake-up without a stop go back to waiting, and a stop set
        // before the call returns at once.
        return !wake.wait_for(lock, period, [this] { return stop; });
    }
};

namespace {

void run_sampler(std::unique_ptr<platform::InputProbe> probe, ChannelSender<Sample> sender,
                 std::chrono::milliseconds period,
                 const std::shared_ptr<SampleRelay::Control>& control) {
    // The first sample is taken without waiting. The period is the pause between readings, so the
    // time a reading takes is added to it.
    do {
        if (!sender.send(platform::sample_input(*probe, std::chrono::system_clock::now())))
            return;  // the relay is gone
    } while (control->sleep(period));
}

void run_relay(shell::App& app, ChannelReceiver<Sample> receiver) {
    try {
        while (auto sample = receiver.receive()) {
            auto payload = sample_to_json(*sample);
            if (!payload)
                continue;
            (void)app.emit(sample_event, *payload);
        }
    } catch (const std::exception& fault) {
        // A broken invariant in a listener ends drag detection, not the program; the sampler
        // ends at its next send.
        std::fprintf(stderr, "Drag detection stopped: %s\n", fault.what());
    }
}

}  // namespace

SampleRelay::SampleRelay(shell::App& app, std::unique_ptr<platform::InputProbe> probe,
                         std::chrono::milliseconds period)
    : control_(std::make_shared<Control>()) {
    auto [sender, receiver] = make_channel<Sample>();
    // The thread gets its own share of the control block, which keeps mutex and flag alive after a
    // detached SampleRelay is destroyed. The relay thread holds app by reference, so app must
    // outlive it.
    sampler_ = std::thread([probe = std::move(probe), sender = std::move(sender), period,
                            control = control_]() mutable {
        run_sampler(std::move(probe), std::move(sender), period, control);
    });
    relay_ = std::thread(
        [&app, receiver = std::move(receiver)]() mutable { run_relay(app, std::move(receiver)); });
}

SampleRelay::~SampleRelay() {
    if (!sampler_.joinable() && !relay_.joinable())
        return;  // detached: they run until the process ends
    {
        // Setting the flag under the mutex keeps the notification from falling between the
        // sampler's check and its wait, which would cost a full period.
        std::lock_guard lock(control_->mutex);
        control_->stop = true;
    }
    control_->wake.notify_all();
    if (sampler_.joinable())
        sampler_.join();
    if (relay_.joinable())
        relay_.join();
}

void SampleRelay::detach() {
    sampler_.detach();
    relay_.detach();
}

}  // namespace orbel
