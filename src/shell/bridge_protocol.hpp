#pragma once
// The messages between a page's bridge (frontend/bridge.js) and the shell.
//
// Page to shell, one JSON text per message:
//   {"kind": "invoke", "command": NAME, "args": OBJECT}
//   {"kind": "dialog", "options": {"multiple": BOOL, "directory": BOOL, "title": STRING}}
//   {"kind": "listen", "event": NAME}   (the page listens to NAME from now on)
// Shell to page, a script calling the bridge's receiver:
//   __orbelDeliver("event", {"event": NAME, "payload": VALUE})
//   __orbelDeliver("drop", [PATH, ...])

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"
#include "shell/dialogs.hpp"
#include "shell/invocation.hpp"

namespace orbel::shell {

struct InvokeRequest {
    std::string command;
    nlohmann::json args;  // an object; absent or null arguments become {}
};

struct DialogRequest {
    nlohmann::json options;
};

struct ListenRequest {
    std::string event;
};

using PageRequest = std::variant<InvokeRequest, DialogRequest, ListenRequest>;

Result<PageRequest> parse_page_message(std::string_view text);

// The options of dialog.open; unknown keys are ignored, a known key of the wrong kind is refused.
Result<DialogOptions> parse_dialog_options(const nlohmann::json& options);

// What dialog.open resolves to: null when cancelled, an array of paths for a multiple choice,
// otherwise the one path.
Json dialog_answer(const DialogOptions& options, const DialogPaths& paths);

std::string event_script(std::string_view event, const Json& payload);
std::string file_drop_script(const std::vector<std::filesystem::path>& paths);

}  // namespace orbel::shell
