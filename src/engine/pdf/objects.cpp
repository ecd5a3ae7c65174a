/*
 * Writes qpdf objects as PDF text, with every reference passed through the caller's RefMap.
 * Indirect values become a reference or null and are not followed, while direct arrays and
 * dictionaries are written in place by mutual recursion between append_direct, append_value and
 * dictionary_entries. output_object wraps this for one numbered object.
 */
#include "engine/pdf/objects.hpp"

#include <qpdf/Buffer.hh>

namespace orbel {

namespace {

void append_direct(std::string& out, QPDFObjectHandle value, const RefMap& map) {
    if (value.isArray()) {
        out += '[';
        bool first = true;
        for (auto& item : value.getArrayAsVector()) {
            if (!first)
                out += ' ';
            first = false;
            append_value(out, item, map);
        }
        out += ']';
    } else if (value.isDictionary()) {
        out += "<<" + dictionary_entries(value, map) + " >>";
    } else if (value.isStream()) {
        out += "null";  // a stream is always indirect; a direct one cannot be written
    } else {
        out += value.unparseResolved();
    }
}

}  // namespace

std::string reference_text(QPDFObjGen id) {
    return std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " R";
}

void append_value(std::string& out, QPDFObjectHandle value, const RefMap& map) {
    if (value.isIndirect()) {
        const auto id = map(value.getObjGen());
        out += id ? reference_text(*id) : "null";
        return;
    }
    append_direct(out, value, map);
}

std::string dictionary_entries(QPDFObjectHandle dictionary, const RefMap& map,
                               const std::set<std::string>& skip) {
    std::string out;
    for (auto& [key, value] : dictionary.getDictAsMap()) {
        // A null entry means the same as a missing one in PDF. A reference the map turns down is
        // still written, as "/Key null".
        if (skip.contains(key) || value.isNull())
            continue;
        out += ' ';
        // The name is unparsed again so that special characters get their # escapes.
        out += QPDFObjectHandle::newName(key).unparse();
        out += ' ';
        append_value(out, value, map);
    }
    return out;
}

OutputObject output_object(QPDFObjectHandle object, QPDFObjGen id, const RefMap& map,
                           const std::set<std::string>& skip) {
    OutputObject out;
    out.number = static_cast<uint32_t>(id.getObj());
    out.generation = static_cast<uint16_t>(id.getGen());
    if (object.isStream()) {
        auto skipped = skip;
        // The dictionary's /Length is left out of the body; the stored data carries its own size.
        skipped.insert("/Length");
        auto dictionary = object.getDict();
        // A stream's body holds the entries alone, without the << >> a dictionary gets.
        out.body = dictionary_entries(dictionary, map, skipped);
        out.filtered = !dictionary.getKey("/Filter").isNull();
        const auto data = object.getRawStreamData();
        out.stream = std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else if (object.isDictionary()) {
        out.body = "<<" + dictionary_entries(object, map, skip) + " >>";
    } else {
        // append_value would write a reference here, because the object itself is indirect.
        append_direct(out.body, object, map);
    }
    return out;
}

std::string type_name(QPDFObjectHandle object) {
    auto dictionary = object.isStream() ? object.getDict() : object;
    if (!dictionary.isDictionary())
        return {};
    auto type = dictionary.getKey("/Type");
    // Drops the leading slash: "/Page" becomes "Page".
    return type.isName() ? type.getName().substr(1) : std::string();
}

// Matches streams only; a plain dictionary with such a /Type still counts as part of the document.
bool is_file_structure(QPDFObjectHandle object) {
    if (!object.isStream())
        return false;
    const auto type = type_name(object);
    return type == "XRef" || type == "ObjStm";
}

}  // namespace orbel
