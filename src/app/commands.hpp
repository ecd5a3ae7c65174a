#pragma once
// The front-end commands: the handler the shell calls for every page call, and the bodies.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/config.hpp"
#include "domain/item_result.hpp"
#include "domain/items.hpp"
#include "engine/tools/list.hpp"
#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace orbel {

// Runs the command the call names, after reading its arguments (a bad one rejects the call
// before the body runs). Returns false for a name it does not know.
bool invoke_dispatch(shell::App& app, shell::Invocation& call);

// The bodies. perform_item answers through `answer`, on a pool thread, once its run ended.
void perform_item(shell::App& app, WheelItem item, std::vector<std::string> prompt_values,
                  std::function<void(ItemResult)> answer);
void set_config(shell::App& app, Config config);
bool toggle_pause(shell::App& app);
std::vector<WheelItem> tool_items(const std::vector<std::filesystem::path>& paths);
std::optional<PromptSpec> prompt_spec(const std::string& id);
std::vector<FileFormat> convert_formats(const std::vector<std::filesystem::path>& paths);
void reveal_outputs(const std::vector<std::filesystem::path>& paths);
StateSnapshot set_files(shell::App& app, std::vector<std::filesystem::path> paths);
StateSnapshot get_state(shell::App& app);

}  // namespace orbel
