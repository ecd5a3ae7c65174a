#pragma once
// What the wheel page is told to draw: the payload of "wheel:render" and its two hub labels.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/catalogue.hpp"
#include "domain/items.hpp"

namespace orbel {

struct WheelRender {
    std::vector<WheelItem> items;  // the current page
    std::size_t all_count = 0;
    std::size_t page = 0;
    std::size_t page_count = 0;
    std::optional<std::size_t> selected;
    WheelMode mode = WheelMode::convert;
    std::string file_label;
    std::string size_label;
    bool solid = false;
    bool appeared = true;

    bool operator==(const WheelRender&) const = default;
};

// Keys in the order the page expects: items, all_count, page, page_count, selected, mode,
// file_label, size_label, solid, appeared.
OrderedJson to_json(const WheelRender& render);

// "" for no files, the file name for one, "{} files" for more.
std::string wheel_file_label(const std::vector<std::filesystem::path>& files);

// "{} bytes" below 1024, else one decimal in KB, MB, GB or TB (never beyond TB).
std::string wheel_size_label(std::uintmax_t bytes);

}  // namespace orbel
