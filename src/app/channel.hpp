#pragma once
// An unbounded first-in-first-out queue between one sending and one receiving thread. Nothing is
// dropped or merged. A send fails once the receiver is gone; a receive ends once the sender is gone
// and the queue is empty.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orbel {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace channel_detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class ChannelSender {
  public:
    explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&&) noexcept = default;
    ~ChannelSender() {
        if (!shared_)
            return;
        std::lock_guard lock(shared_->mutex);
        shared_->sender_alive = false;
        shared_->arrived.notify_all();
    }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive)
            return false;
        shared_->queue.push_back(std::move(value));
        shared_->arrived.notify_one();
        return true;
    }

  private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
  public:
    explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ~ChannelReceiver() {
        if (!shared_)
            return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
    }

    // Waits for the next value; none once the sender is gone and everything was received.
    std::optional<T> receive() const {
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait(lock,
                              [&] { return !shared_->queue.empty() || !shared_->sender_alive; });
        if (shared_->queue.empty())
            return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

  private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace orbel
