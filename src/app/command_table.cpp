// The command handler: each command's argument reading, then its body. A command is one entry
// of the table below.
#include <string_view>

#include "app/commands.hpp"
#include "app/wheel_commands.hpp"
#include "shell/command_args.hpp"

namespace orbel {

namespace {

using shell::CommandArgs;
using shell::Invocation;
using shell::Json;

// The snapshot is turned straight into JSON text, so it is sent as text and not built as a Json
// value first.
void answer_snapshot(const Invocation& call, const StateSnapshot& snapshot) {
    call.responder.resolve_json_text(state_snapshot_to_json(snapshot));
}

// Reads both arguments before anything starts, so a bad one rejects the call with nothing run. The
// answer comes later: perform_item only queues the work, and the callback resolves the call when
// the run has ended.
void perform_item_command(shell::App& app, Invocation& call) {
    CommandArgs args(call.command, call.args);
    auto item = args.read<WheelItem>("item", wheel_item_from_json);
    if (!item)
        return call.responder.reject(item.error());
    auto values = args.strings("promptValues");
    if (!values)
        return call.responder.reject(values.error());
    // The callback holds its own copy of the responder, since it runs on a pool thread after this
    // function has returned and must not refer to call.
    perform_item(app, std::move(*item), std::move(*values),
                 [responder = call.responder](const ItemResult& result) {
                     // A failed run resolves as well, with its error inside the result; reject is
                     // used here only for bad arguments.
                     responder.resolve_json_text(item_result_to_json(result));
                 });
}

// The page must send the whole configuration: config_from_value starts from the defaults, so a
// setting left out goes back to its default and not to its present value.
void set_config_command(shell::App& app, Invocation& call) {
    auto config = CommandArgs(call.command, call.args).read<Config>("config", config_from_value);
    if (!config)
        return call.responder.reject(config.error());
    // A failed save is only printed to stderr, so the call resolves all the same.
    set_config(app, std::move(*config));
    call.responder.resolve(nullptr);
}

// Answers with the new state of the pause flag, so the page need not ask for it.
void toggle_pause_command(shell::App& app, Invocation& call) {
    call.responder.resolve(toggle_pause(app));
}

void wheel_page_command(shell::App& app, Invocation& call) {
    auto delta = CommandArgs(call.command, call.args).integer("delta");
    if (!delta)
        return call.responder.reject(delta.error());
    wheel_page(app, *delta);
    call.responder.resolve(nullptr);
}

void wheel_commit_command(shell::App& app, Invocation& call) {
    auto index = CommandArgs(call.command, call.args).index("index");
    if (!index)
        return call.responder.reject(index.error());
    // An index beyond any page simply names no item.
    wheel_commit(app, static_cast<std::size_t>(*index));
    call.responder.resolve(nullptr);
}

void preview_wheel_command(shell::App& app, Invocation& call) {
    preview_wheel(app);
    call.responder.resolve(nullptr);
}

// Works on the paths in the call, not on the stored selection, which is why the app goes unused.
void tool_items_command(shell::App&, Invocation& call) {
    auto paths = CommandArgs(call.command, call.args).paths("paths");
    if (!paths)
        return call.responder.reject(paths.error());
    call.responder.resolve(to_json(tool_items(*paths)));
}

void prompt_spec_command(shell::App&, Invocation& call) {
    auto id = CommandArgs(call.command, call.args).string("id");
    if (!id)
        return call.responder.reject(id.error());
    // An id without a prompt answers null, which differs from the rejection of a missing or
    // malformed id.
    auto prompt = prompt_spec(*id);
    call.responder.resolve(prompt ? to_json(*prompt) : Json(nullptr));
}

void convert_formats_command(shell::App&, Invocation& call) {
    auto paths = CommandArgs(call.command, call.args).paths("paths");
    if (!paths)
        return call.responder.reject(paths.error());
    call.responder.resolve(to_json(convert_formats(*paths)));
}

void reveal_outputs_command(shell::App&, Invocation& call) {
    auto paths = CommandArgs(call.command, call.args).paths("paths");
    if (!paths)
        return call.responder.reject(paths.error());
    // The call resolves whether or not the file manager opened, as reveal_outputs drops that
    // outcome.
    reveal_outputs(*paths);
    call.responder.resolve(nullptr);
}

// Answers with the state after the attempt. While a run is busy the selection stays as it was, and
// the snapshot shows the old files.
void set_files_command(shell::App& app, Invocation& call) {
    auto paths = CommandArgs(call.command, call.args).paths("paths");
    if (!paths)
        return call.responder.reject(paths.error());
    answer_snapshot(call, set_files(app, std::move(*paths)));
}

void get_state_command(shell::App& app, Invocation& call) {
    answer_snapshot(call, get_state(app));
}

struct Command {
    std::string_view name;
    void (*run)(shell::App&, Invocation&);
};

// The names are what the page sends, matched letter for letter. Each must be unique, because the
// search stops at the first match.
constexpr Command commands[] = {
    {"perform_item", perform_item_command},
    {"set_config", set_config_command},
    {"toggle_pause", toggle_pause_command},
    {"wheel_page", wheel_page_command},
    {"wheel_commit", wheel_commit_command},
    {"preview_wheel", preview_wheel_command},
    {"tool_items", tool_items_command},
    {"prompt_spec", prompt_spec_command},
    {"convert_formats", convert_formats_command},
    {"reveal_outputs", reveal_outputs_command},
    {"set_files", set_files_command},
    {"get_state", get_state_command},
};

}  // namespace

// True means only that a handler was found and run, even if it rejected the call. On false nothing
// has been answered, so the reply is left to the caller.
bool invoke_dispatch(shell::App& app, Invocation& call) {
    for (const auto& command : commands) {
        if (command.name == call.command) {
            command.run(app, call);
            return true;
        }
    }
    return false;
}

}  // namespace orbel
