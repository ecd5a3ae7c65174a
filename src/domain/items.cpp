/*
 * Builds the wheel's selectable items and turns items, formats and families into JSON. The
 * overloads nest: a list calls the item form, an item calls the format form, and a format writes
 * its family through family_name. Those family names are also what the reader in
 * wheel_item_from_json compares against, so changing one changes both directions. Keys come out in
 * the order they are assigned, because OrderedJson keeps insertion order.
 */
#include "domain/items.hpp"

namespace orbel {

std::string_view family_name(FileFamily family) {
    switch (family) {
        case FileFamily::image:
            return "image";
        case FileFamily::document:
            return "document";
        case FileFamily::audio:
            return "audio";
        case FileFamily::video:
            return "video";
        case FileFamily::archive:
            return "archive";
        case FileFamily::subtitle:
            return "subtitle";
        case FileFamily::spreadsheet:
            return "spreadsheet";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler that checks enum switches can point out a family added without a name.
    return "image";
}

WheelItem wheel_item_new(std::string id, std::string title) {
    return WheelItem{std::move(id), std::move(title), std::nullopt};
}

std::vector<WheelItem> action_items() {
    return {
        wheel_item_new("share", "Share"),        wheel_item_new("float", "Float"),
        wheel_item_new("copy", "Copy"),          wheel_item_new("move", "Move"),
        wheel_item_new("copyPath", "Copy Path"), wheel_item_new("terminal", "Terminal"),
    };
}

OrderedJson to_json(FileFamily family) {
    return std::string(family_name(family));
}

OrderedJson to_json(const FileFormat& format) {
    OrderedJson out = OrderedJson::object();
    out["id"] = format.id;
    out["title"] = format.title;
    out["family"] = to_json(format.family);
    return out;
}

OrderedJson to_json(const WheelItem& item) {
    OrderedJson out = OrderedJson::object();
    out["id"] = item.id;
    out["title"] = item.title;
    if (item.format)
        out["format"] = to_json(*item.format);
    return out;
}

OrderedJson to_json(const std::vector<WheelItem>& items) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

OrderedJson to_json(const std::vector<FileFormat>& formats) {
    OrderedJson out = OrderedJson::array();
    for (const auto& format : formats)
        out.push_back(to_json(format));
    return out;
}

}  // namespace orbel
