#pragma once
// The selectable things of the wheel and the main window: families, formats and items.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"

namespace orbel {

using OrderedJson = nlohmann::ordered_json;

enum class FileFamily { image, document, audio, video, archive, subtitle, spreadsheet };

std::string_view family_name(FileFamily family);

struct FileFormat {
    std::string id;
    std::string title;
    FileFamily family = FileFamily::image;

    bool operator==(const FileFormat&) const = default;
};

struct WheelItem {
    std::string id;
    std::string title;
    std::optional<FileFormat> format;

    bool operator==(const WheelItem&) const = default;
};

WheelItem wheel_item_new(std::string id, std::string title);

// The six actions, in the order the wheel and the main page show them.
std::vector<WheelItem> action_items();

OrderedJson to_json(FileFamily family);
OrderedJson to_json(const FileFormat& format);
// "format" is left out entirely when the item has none.
OrderedJson to_json(const WheelItem& item);
OrderedJson to_json(const std::vector<WheelItem>& items);
OrderedJson to_json(const std::vector<FileFormat>& formats);

// Reads the `item` argument of perform_item: the object form, or an array of two or three values.
Result<WheelItem> wheel_item_from_json(const nlohmann::json& value);

}  // namespace orbel
