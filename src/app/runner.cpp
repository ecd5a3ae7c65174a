/*
 * Carries out one wheel item on a list of files and records the outcome in AppCore, which the
 * window shows. The job functions lead to run_item, which marks the state busy, lets do_work
 * choose between an action done in this process and a worker process, then publishes the result.
 * AppCore is shared with other threads, so its lock is taken briefly for each read or write and is
 * not held while the chosen work runs. A fault in the work is published as a failure and then
 * thrown on to the caller.
 */
#include "app/runner.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "app/app_core.hpp"
#include "app/worker_process.hpp"
#include "domain/ffmpeg.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/tools/list.hpp"
#include "platform/shell_actions.hpp"

namespace orbel {

namespace {

using Paths = std::vector<std::filesystem::path>;

constexpr const char* needs_options = "This tool needs options. Run it from the Orbel window.";
constexpr const char* float_notice =
    "Float shelves file references. Open Float from the tray menu.";

// Renames without ever replacing an entry that appeared at the target since it was checked.
// Falls back to a plain rename on file systems that cannot promise that.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step here, so a target created in the meantime gives
    // EEXIST instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the
    // call. Other errors, EEXIST among them, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

ItemResult already_there(const std::filesystem::path& target) {
    return item_result_failed(path_to_text(target) + " already exists in the destination.");
}

// Asks for a folder, then moves the files in order and stops at the first that fails. Files moved
// before that stay in the new folder, and the failure message names only the obstacle. A closed or
// empty picker counts as a failed run, with nothing moved.
ItemResult move_files(shell::App& app, const Paths& files) {
    shell::DialogOptions folder;
    folder.directory = true;
    auto chosen = app.open_dialog_blocking(folder);
    if (!chosen || chosen->empty())
        return item_result_failed_str("Move cancelled.");
    const std::filesystem::path& destination = chosen->front();
    Paths moved;
    for (const auto& file : files) {
        std::filesystem::path target = destination / final_component(file);
        std::error_code ec;
        // The error_code form does not throw. If the check itself fails, the target counts as
        // absent and the rename decides.
        if (std::filesystem::exists(target, ec))
            return already_there(target);
        if (int error = rename_no_replace(file, target); error != 0) {
            // The target appeared after the check above, so the user gets the same message as if
            // it had been there all along.
            if (error == EEXIST)
                return already_there(target);
            return item_result_failed("Move failed: " + os_error_text(error));
        }
        moved.push_back(std::move(target));
    }
    return item_result_with_outputs("Moved " + std::to_string(moved.size()) + " file(s).", moved);
}

// The configured output folder wins, then the folder of the first file. With neither, the path is
// empty.
std::filesystem::path terminal_folder(shell::App& app, const Paths& files) {
    auto core = app.state<AppCore>().lock();
    if (!core->config.output_directory.empty())
        return core->config.output_directory;
    if (!files.empty())
        return files.front().parent_path();
    return {};
}

// Conversions and tools parse the user's files: that happens in a worker, never here.
ItemResult in_worker(shell::App& app, const WheelItem& item, const Paths& files,
                     const ConvertOptions& options, const std::vector<std::string>& prompt_values) {
    // The program's own probe, made at start, spares the worker one of its own.
    return run_in_worker(app.state<LiveWorkers>(),
                         {item, files, options, prompt_values, locate_ffmpeg()});
}

ItemResult convert(shell::App& app, const WheelItem& item, const Paths& files,
                   const ConvertOptions& options) {
    ItemResult result = in_worker(app, item, files, options, {});
    if (result.failed() || result.outputs.empty())
        return result;
    // The lock lasts only for this statement, so it is free again before the file manager is
    // called. The conversion's result stands even if revealing the outputs fails.
    bool reveal = app.state<AppCore>().lock()->config.reveal_after_conversion;
    if (reveal) {
        Paths outputs(result.outputs.begin(), result.outputs.end());
        (void)reveal_in_file_manager(outputs);
    }
    return result;
}

ItemResult do_work(shell::App& app, const WheelItem& item, const Paths& files,
                   const std::vector<std::string>& prompt_values, const ConvertOptions& options) {
    // An item with a format is a conversion whatever its id, so this test comes before the ids are
    // compared.
    if (item.format)
        return convert(app, item, files, options);
    const std::string& id = item.id;
    if (id == "copy")
        return action_result(copy_files_to_clipboard(files), "Copied files to the clipboard.");
    if (id == "copyPath")
        return action_result(copy_paths_as_text(files), "Copied paths to the clipboard.");
    if (id == "share")
        return action_result(reveal_in_file_manager(files), "Revealed in the file manager.");
    if (id == "terminal") {
        auto terminal = open_terminal_at(terminal_folder(app, files));
        if (!terminal)
            return item_result_failed_str(terminal.error());
        return action_result({}, "Opened " + *terminal + " at the destination folder.");
    }
    if (id == "float")
        return item_result_text("Float", float_notice);
    if (id == "move")
        return move_files(app, files);
    // Runs started from the wheel pass no prompt values, so a tool that has a prompt stops here
    // with a hint instead of starting a worker without its options.
    if (tool_prompt(id) && prompt_values.empty())
        return item_result_failed_str(needs_options);
    return in_worker(app, item, files, options, prompt_values);
}

void publish(shell::App& app, const ItemResult& result) {
    {
        // The inner block releases the lock before the event goes out, so a listener that reads
        // AppCore does not find it held by this thread. Status and error are both replaced, which
        // keeps an earlier run's error from lingering.
        auto core = app.state<AppCore>().lock();
        core->busy = false;
        core->status = result.status;
        core->error = result.error;
    }
    (void)app.emit_to("main", "state:changed", nullptr);
}

}  // namespace

std::string running_status(const WheelItem& item) {
    return item.title + "…";
}

ConvertOptions convert_options(const Config& config) {
    ConvertOptions options;
    // An empty setting leaves output_directory at the default of ConvertOptions rather than
    // setting it to an empty path.
    if (!config.output_directory.empty())
        options.output_directory = std::filesystem::path(config.output_directory);
    options.quality = config.quality;
    options.preserve_metadata = config.preserve_metadata;
    return options;
}

ItemResult run_item(shell::App& app, const WheelItem& item, const Paths& files,
                    const std::vector<std::string>& prompt_values) {
    std::string status = running_status(item);
    {
        auto core = app.state<AppCore>().lock();
        core->busy = true;
        core->status = status;
    }
    // The options are copied at the start, so changing the quality during a run does not affect
    // that run. The reveal setting is read only after the conversion.
    ConvertOptions options = convert_options(app.state<AppCore>().lock()->config);
    ItemResult result;
    try {
        result = do_work(app, item, files, prompt_values, options);
    } catch (...) {
        // The run faulted: the fault still reaches whoever awaits the run, but the window no
        // longer shows a run in progress that will never end.
        try {
            publish(app, item_result_failed_str("The operation crashed."));
        } catch (...) {
        }
        // Rethrows the fault of the run itself; one raised while publishing was swallowed just
        // above and does not take its place.
        throw;
    }
    // Stands outside the try block, so a fault while publishing a finished run is not reported as
    // a crash of the operation.
    publish(app, result);
    return result;
}

// The jobs take item and files by value, so a run on another thread owns its data and does not
// depend on the caller's variables.
ItemResult run_item_job_awaited(shell::App& app, WheelItem item, Paths files,
                                std::vector<std::string> prompt_values) {
    return run_item(app, item, files, prompt_values);
}

void run_item_job_detached(shell::App& app, WheelItem item, Paths files) {
    (void)run_item(app, item, files, {});
}

// run_item has already sent this event once while publishing. If it throws, the second one is not
// sent.
void run_item_job_notify(shell::App& app, WheelItem item, Paths files) {
    (void)run_item(app, item, files, {});
    (void)app.emit_to("main", "state:changed", nullptr);
}

void spawn_detached_run(shell::App& app, std::function<void()> job) {
    // The fault arrives as an exception_ptr, and rethrowing it is the way to reach its message.
    app.pool().spawn_detached(std::move(job), [](std::exception_ptr fault) {
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "An item run failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "An item run failed.\n");
        }
    });
}

}  // namespace orbel
