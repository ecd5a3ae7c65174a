/*
 * Keeps the shared state and its status line in step, and turns that state into what the page
 * reads. A new selection comes in through set_core_files; snapshot_state then copies the fields
 * the page shows, and state_snapshot_to_json works on that copy alone, so the text can be built
 * after the caller has let go of the state's lock.
 */
#include "app/app_core.hpp"

#include "app/json_text.hpp"
#include "domain/path_text.hpp"

namespace orbel {
namespace {

std::string selection_status(const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return std::string(kIdleStatus);
    // A single file is shown by its last path component, so /a/b.png reads b.png.
    if (files.size() == 1)
        return lossy_utf8(final_component(files.front()));
    return std::to_string(files.size()) + " files selected";
}

}  // namespace

AppCore load_app_core(const std::filesystem::path& config_path) {
    AppCore core;
    core.config_path = config_path;
    // On failure core.config keeps its defaults and the error text is dropped.
    if (auto config = load_config_file(config_path))
        core.config = std::move(*config);
    return core;
}

StateSnapshot snapshot_state(const AppCore& core) {
    StateSnapshot snapshot;
    snapshot.files.reserve(core.files.size());
    for (const auto& path : core.files)
        snapshot.files.push_back(path_to_text(path));
    snapshot.status = core.status;
    snapshot.error = core.error;
    snapshot.busy = core.busy;
    snapshot.mode = core.mode;
    snapshot.paused = core.config.paused;
    snapshot.config = core.config;
    return snapshot;
}

void set_core_files(AppCore& core, std::vector<std::filesystem::path> paths) {
    if (core.busy)
        return;
    // The status must be taken before the next line moves paths away.
    core.status = selection_status(paths);
    core.files = std::move(paths);
}

std::string state_snapshot_to_json(const StateSnapshot& snapshot) {
    std::string out = "{\"files\":[";
    for (size_t i = 0; i < snapshot.files.size(); ++i) {
        if (i > 0)
            out += ',';
        out += json_string(snapshot.files[i]);
    }
    out += "],\"status\":" + json_string(snapshot.status);
    out += ",\"error\":" + (snapshot.error ? json_string(*snapshot.error) : std::string("null"));
    out += ",\"busy\":" + std::string(snapshot.busy ? "true" : "false");
    out += ",\"mode\":" + json_string(wheel_mode_name(snapshot.mode));
    out += ",\"paused\":" + std::string(snapshot.paused ? "true" : "false");
    out += ",\"config\":" + config_to_json(snapshot.config) + "}";
    return out;
}

}  // namespace orbel
