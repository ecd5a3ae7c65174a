/*
 * Carries out the page's commands against the shared AppCore, the tools and formats, and the file
 * manager. Commands that change settings save them while still holding the state's lock, so the
 * file follows the order of the changes. Running an item holds the lock just long enough to copy
 * the selection, then works on the pool and answers through a callback.
 */
#include "app/commands.hpp"

#include <future>

#include "app/runner.hpp"
#include "domain/catalogue.hpp"
#include "platform/shell_actions.hpp"

namespace orbel {

void perform_item(shell::App& app, WheelItem item, std::vector<std::string> prompt_values,
                  std::function<void(ItemResult)> answer) {
    // The body awaits its run without blocking the main loop: it runs as a task of its own.
    app.pool().spawn_detached(
        [&app, item = std::move(item), prompt_values = std::move(prompt_values), answer] {
            // The lock lasts for this statement only. The run works on the copy, so a later
            // selection does not change its files.
            auto files = app.state<AppCore>().lock()->files;
            if (files.empty()) {
                answer(item_result_failed_str("Select files first."));
                return;
            }
            auto run = app.pool().spawn([&app, item, files, prompt_values] {
                return run_item_job_awaited(app, item, files, prompt_values);
            });
            ItemResult result;
            try {
                // get rethrows whatever the run threw; catching it here turns a crash into a
                // failed result, so the page still gets its answer.
                result = run.get();
            } catch (...) {
                result = item_result_failed_str("The operation crashed.");
            }
            (void)app.emit_to("main", "state:changed", nullptr);
            answer(std::move(result));
        },
        [answer](std::exception_ptr) { answer(item_result_failed_str("The operation crashed.")); });
}

void set_config(shell::App& app, Config config) {
    auto core = app.state<AppCore>().lock();
    core->config = std::move(config);
    save_config(*core);
    (void)app.emit_to("main", "state:changed", nullptr);
}

bool toggle_pause(shell::App& app) {
    auto core = app.state<AppCore>().lock();
    core->config.paused = !core->config.paused;
    save_config(*core);
    return core->config.paused;
}

std::vector<WheelItem> tool_items(const std::vector<std::filesystem::path>& paths) {
    return list_tools(paths);
}

std::optional<PromptSpec> prompt_spec(const std::string& id) {
    return tool_prompt(id);
}

std::vector<FileFormat> convert_formats(const std::vector<std::filesystem::path>& paths) {
    return applicable_formats(paths);
}

void reveal_outputs(const std::vector<std::filesystem::path>& paths) {
    (void)reveal_in_file_manager(paths);
}

// One lock covers both the change and the copy, so no other thread's change can slip in between
// them.
StateSnapshot set_files(shell::App& app, std::vector<std::filesystem::path> paths) {
    auto core = app.state<AppCore>().lock();
    set_core_files(*core, std::move(paths));
    return snapshot_state(*core);
}

StateSnapshot get_state(shell::App& app) {
    return snapshot_state(*app.state<AppCore>().lock());
}

}  // namespace orbel
