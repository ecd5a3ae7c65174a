#pragma once
// One call of a command from a page: its name, its arguments and the way to answer it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"

namespace orbel::shell {

using Json = nlohmann::ordered_json;

class App;

// Answers one page call exactly once, from any thread. A call that is never answered is
// rejected when the last copy of its responder goes away, so the page's promise never hangs.
class Responder {
  public:
    // `send` receives the answer: the JSON text of the result, or the rejection's text.
    Responder(std::string command, std::function<void(Result<std::string>)> send);

    void resolve(const Json& value) const;
    // For results the program writes itself: `json_text` must be one JSON value.
    void resolve_json_text(std::string json_text) const;
    void reject(std::string message) const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object
    std::string window;   // label of the window whose page called
    Responder responder;
};

// Handles the program's commands. Returns false for a name it does not know; the shell then
// rejects the call as an unknown command.
using CommandHandler = std::function<bool(App&, Invocation&)>;

}  // namespace orbel::shell
