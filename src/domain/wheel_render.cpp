/*
 * Flattens the wheel's render state into ordered JSON and words the file and size labels, which
 * to_json copies as finished text.
 */
#include "domain/wheel_render.hpp"

#include <array>
#include <cstdio>

#include "domain/path_text.hpp"

namespace orbel {

OrderedJson to_json(const WheelRender& render) {
    OrderedJson out = OrderedJson::object();
    out["items"] = to_json(render.items);
    out["all_count"] = render.all_count;
    out["page"] = render.page;
    out["page_count"] = render.page_count;
    // With no selection the key stays and holds null, which keeps that case apart from a selected
    // index 0.
    out["selected"] = render.selected ? OrderedJson(*render.selected) : OrderedJson(nullptr);
    out["mode"] = std::string(wheel_mode_name(render.mode));
    out["file_label"] = render.file_label;
    out["size_label"] = render.size_label;
    out["solid"] = render.solid;
    out["appeared"] = render.appeared;
    return out;
}

std::string wheel_file_label(const std::vector<std::filesystem::path>& files) {
    if (files.empty())
        return "";
    if (files.size() == 1)
        return final_component(files.front());
    return std::to_string(files.size()) + " files";
}

std::string wheel_size_label(std::uintmax_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The bound on unit keeps the index inside the table, so larger values stay in TB. 5242880
    // bytes enter as 5120.0 KB and leave after one division as 5.0 MB.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}

}  // namespace orbel
