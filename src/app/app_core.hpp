#pragma once
// The program's shared application state and the copy of it that the main page reads.
// The window shell keeps the one AppCore behind its own mutex; every function here expects the
// caller to hold it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "domain/catalogue.hpp"
#include "domain/wheel_geometry.hpp"

namespace orbel {

inline constexpr std::string_view kIdleStatus = "Drop a file to get started";

struct AppCore {
    std::vector<std::filesystem::path> files;
    std::string status = std::string(kIdleStatus);
    std::optional<std::string> error;
    bool busy = false;                    // a display flag; only set_core_files consults it
    WheelMode mode = WheelMode::convert;  // the mode the drag trigger last opened the wheel in
    Config config;
    std::filesystem::path config_path;
    WheelState wheel;
};

struct StateSnapshot {
    std::vector<std::string> files;
    std::string status;
    std::optional<std::string> error;
    bool busy = false;
    WheelMode mode = WheelMode::convert;
    bool paused = false;
    Config config;

    bool operator==(const StateSnapshot&) const = default;
};

// Reads the settings at `config_path`; a missing, unreadable or invalid file gives the defaults.
AppCore load_app_core(const std::filesystem::path& config_path);

StateSnapshot snapshot_state(const AppCore& core);

// Replaces the selection and its status line; does nothing while a run is busy.
void set_core_files(AppCore& core, std::vector<std::filesystem::path> paths);

// One compact object: files, status, error, busy, mode, paused, config.
std::string state_snapshot_to_json(const StateSnapshot& snapshot);

}  // namespace orbel
