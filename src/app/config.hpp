#pragma once
// The user's settings and their JSON file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"

namespace orbel {

struct AppCore;

// Fields in the order they are written everywhere. Modifier masks: 1 Shift, 2 Ctrl, 4 Alt;
// 0 switches that mode off.
struct Config {
    bool sound_enabled = true;
    bool solid_style = false;
    double quality = 0.85;
    bool preserve_metadata = true;
    std::string output_directory;  // empty: beside each source
    bool reveal_after_conversion = false;
    std::uint32_t convert_modifier = 1;
    std::uint32_t tools_modifier = 2;
    std::uint32_t actions_modifier = 4;
    bool paused = false;

    bool operator==(const Config&) const = default;
};

// Reads the settings file's bytes: strict UTF-8 JSON, one object (or an array of up to ten
// values in field order); a repeated key, a wrong type or trailing text rejects the whole file.
Result<Config> config_from_reader(std::string_view text);

// The settings file read and checked as above. Only a regular file of at most
// kMaxConfigFileSize bytes is read: a named pipe or a device in its place is refused without
// waiting on it or reading without end.
inline constexpr size_t kMaxConfigFileSize = 1 << 20;
Result<Config> load_config_file(const std::filesystem::path& path);

// Reads an already parsed value (the argument of set_config) by the same field rules.
Result<Config> config_from_value(const nlohmann::json& value);

// One object without whitespace.
std::string config_to_json(const Config& config);

// The file layout: one key per line, indented by two spaces, no line break after "}".
std::string config_to_pretty_json(const Config& config);

// Writes `core.config` to `core.config_path`, creating its folder. The file is replaced whole by
// a rename, never opened for writing, so whatever sits at the path cannot make the save wait. A
// failure leaves the old file and is only reported on standard error. The caller holds the
// AppCore lock.
void save_config(const AppCore& core);

}  // namespace orbel
