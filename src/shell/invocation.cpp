/*
 * Lets the copies of a responder share one core that resolving and rejecting both go through, so
 * the first answer goes out and later ones are dropped.
 */
#include "shell/invocation.hpp"

namespace orbel::shell {

struct Responder::Core {
    std::string command;
    std::function<void(Result<std::string>)> send;
    std::atomic<bool> answered{false};

    void answer(Result<std::string> outcome) {
        if (!answered.exchange(true))
            send(std::move(outcome));
    }

    // Runs with the last copy; if an answer went out before, the flag is already set and this
    // failure is dropped.
    ~Core() { answer(fail("Command " + command + " gave no answer.")); }
};

Responder::Responder(std::string command, std::function<void(Result<std::string>)> send)
    : core_(std::make_shared<Core>()) {
    core_->command = std::move(command);
    core_->send = std::move(send);
}

void Responder::resolve(const Json& value) const {
    core_->answer(value.dump());
}

void Responder::resolve_json_text(std::string json_text) const {
    core_->answer(std::move(json_text));
}

void Responder::reject(std::string message) const {
    core_->answer(fail(std::move(message)));
}

}  // namespace orbel::shell
