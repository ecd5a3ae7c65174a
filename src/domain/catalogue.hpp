#pragma once
// Which conversion targets the program offers for a selection of files.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "domain/items.hpp"

namespace orbel {

enum class WheelMode { convert, tools, actions };

std::string_view wheel_mode_name(WheelMode mode);

// The text after the last "." of the final component, lower-cased; "" when there is none.
std::string lowercase_extension(const std::filesystem::path& path);

const std::set<std::string>& image_extensions();
const std::set<std::string>& audio_extensions();
const std::set<std::string>& video_extensions();

bool can_convert(const std::filesystem::path& path, const FileFormat& target);

// The targets every path can be converted to, in catalogue order.
std::vector<FileFormat> applicable_formats(const std::vector<std::filesystem::path>& paths);

std::vector<WheelItem> wheel_items_from_formats(const std::vector<FileFormat>& formats);

// Narrows the convert-mode list for the wheel; other modes get their items unchanged.
std::vector<WheelItem> conversion_targets(const std::vector<WheelItem>& items,
                                          const std::vector<std::filesystem::path>& paths,
                                          WheelMode mode);

}  // namespace orbel
