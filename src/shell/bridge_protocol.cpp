/*
 * Turns the JSON text a page posts into a typed request, and turns events, dropped paths and
 * dialog results into what goes back. parse_page_message() chooses the request by "kind"; dialog
 * options pass through it unchecked and are checked by parse_dialog_options(), whose result also
 * decides the shape dialog_answer() gives. Malformed messages come back as failure texts, not
 * exceptions. Both script builders end in deliver_call().
 */
#include "shell/bridge_protocol.hpp"

#include "domain/path_text.hpp"
#include "shell/command_args.hpp"

namespace orbel::shell {

namespace {

// Builds one statement, for example window.__orbelDeliver("drop",["/a"]); for a single dropped
// path. The replace handler puts a substitute character in place of invalid UTF-8 in the value,
// where dump() would otherwise throw.
std::string deliver_call(std::string_view kind, const Json& value) {
    // JSON text is a valid script expression; dump() escapes what a string literal needs.
    return "window.__orbelDeliver(" + Json(std::string(kind)).dump() + "," +
           value.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

Result<PageRequest> parse_invoke(const nlohmann::json& message) {
    auto command = message.find("command");
    if (command == message.end() || !command->is_string())
        return fail("The message names no command.");
    InvokeRequest request{command->get<std::string>(), nlohmann::json::object()};
    auto args = message.find("args");
    // Absent or null arguments keep the empty object set above. Another kind is refused: [1] gives
    // "the arguments must be an object, found an array."
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return fail("Command " + request.command + ": the arguments must be an object, found " +
                        describe_json(*args) + ".");
        request.args = *args;
    }
    return PageRequest{std::move(request)};
}

}  // namespace

Result<PageRequest> parse_page_message(std::string_view text) {
    // The false turns parse exceptions off; bad text then yields a discarded value, which the next
    // test catches.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return fail("The message is not a JSON object.");
    auto kind = message.find("kind");
    // Comparing a JSON value of another kind with a string is simply false, so {"kind": 5} needs
    // no type check and reaches the last failure.
    if (kind != message.end() && *kind == "invoke")
        return parse_invoke(message);
    if (kind != message.end() && *kind == "dialog") {
        auto options = message.find("options");
        return PageRequest{
            DialogRequest{options == message.end() ? nlohmann::json::object() : *options}};
    }
    if (kind != message.end() && *kind == "listen") {
        auto event = message.find("event");
        if (event == message.end() || !event->is_string())
            return fail("The message names no event.");
        return PageRequest{ListenRequest{event->get<std::string>()}};
    }
    return fail("The message is of no known kind.");
}

Result<DialogOptions> parse_dialog_options(const nlohmann::json& options) {
    DialogOptions out;
    if (options.is_null())
        return out;
    if (!options.is_object())
        return fail("dialog.open: the options must be an object, found " + describe_json(options) +
                    ".");
    // An absent or null key leaves the target at its default; a value such as "yes" or 1 is
    // refused rather than converted.
    auto flag = [&](const char* key, bool& target) -> Status {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return {};
        if (!it->is_boolean())
            return fail(std::string("dialog.open: option \"") + key +
                        "\" must be a boolean, found " + describe_json(*it) + ".");
        target = it->get<bool>();
        return {};
    };
    if (auto s = flag("multiple", out.multiple); !s)
        return s.failure();
    if (auto s = flag("directory", out.directory); !s)
        return s.failure();
    auto title = options.find("title");
    if (title != options.end() && !title->is_null()) {
        if (!title->is_string())
            return fail("dialog.open: option \"title\" must be a string, found " +
                        describe_json(*title) + ".");
        out.title = title->get<std::string>();
    }
    return out;
}

Json dialog_answer(const DialogOptions& options, const DialogPaths& paths) {
    // An empty list counts as a cancel for a single choice, which also keeps front() below from
    // reading an empty vector. For a multiple choice it stays an empty array, and one chosen path
    // is still wrapped in an array.
    if (!paths || (!options.multiple && paths->empty()))
        return nullptr;
    if (!options.multiple)
        return path_to_text(paths->front());
    Json out = Json::array();
    for (const auto& path : *paths)
        out.push_back(path_to_text(path));
    return out;
}

std::string event_script(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    return deliver_call("event", message);
}

std::string file_drop_script(const std::vector<std::filesystem::path>& paths) {
    Json list = Json::array();
    for (const auto& path : paths)
        list.push_back(path_to_text(path));
    return deliver_call("drop", list);
}

}  // namespace orbel::shell
