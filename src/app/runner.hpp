#pragma once
// The item runner: one item (a conversion target, an action or a tool) on a list of files,
// always on a blocking-pool thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "domain/item_result.hpp"
#include "domain/items.hpp"
#include "shell/app.hpp"

namespace orbel {

// "{title}…", shown while the item runs.
std::string running_status(const WheelItem& item);

ConvertOptions convert_options(const Config& config);

// Marks AppCore busy, does the work, publishes the outcome and emits "state:changed" to "main".
// Blocks its thread for the whole run (engines, FFmpeg, the move's folder picker).
ItemResult run_item(shell::App& app, const WheelItem& item,
                    const std::vector<std::filesystem::path>& files,
                    const std::vector<std::string>& prompt_values);

// The three jobs a run is started as.
// perform_item awaits this one and hands its result to the page.
ItemResult run_item_job_awaited(shell::App& app, WheelItem item,
                                std::vector<std::filesystem::path> files,
                                std::vector<std::string> prompt_values);
// A drop on a wheel segment: nobody waits for the result.
void run_item_job_detached(shell::App& app, WheelItem item,
                           std::vector<std::filesystem::path> files);
// A click on a wheel segment: tells the main window to reload once more afterwards.
void run_item_job_notify(shell::App& app, WheelItem item, std::vector<std::filesystem::path> files);

// Starts `job` on the blocking pool without awaiting it; a fault ends the run with a line on
// standard error.
void spawn_detached_run(shell::App& app, std::function<void()> job);

}  // namespace orbel
