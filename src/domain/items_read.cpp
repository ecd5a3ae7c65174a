// Reading a WheelItem back from a page's JSON value. Errors name what was found and what was
// expected, in the wording of a strict typed JSON reader; the first fault rejects the whole value.

#include <array>
#include <charconv>

#include "domain/items.hpp"

namespace orbel {
namespace {

using json = nlohmann::json;

// Both the lookup and the list of accepted names in unknown_family walk this array, in this order.
// A family left out here could be written by to_json but not read back.
constexpr std::array<FileFamily, 7> kFamilies = {
    FileFamily::image,   FileFamily::document, FileFamily::audio,       FileFamily::video,
    FileFamily::archive, FileFamily::subtitle, FileFamily::spreadsheet,
};

// These two names end up in error texts as the expected type; the array readers append the element
// count to them.
constexpr std::string_view kItemStruct = "struct WheelItem";
constexpr std::string_view kFormatStruct = "struct FileFormat";

// A string as a debugging display quotes it: "a\"b\n".
std::string quoted(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where plain char is signed, bytes from 0x80 up are negative and would pass the control
        // test below as less than 0x20. The unsigned copy keeps UTF-8 bytes out of that branch, so
        // they are appended unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10)
                        out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Plain positional digits that read back as the same double, always with a decimal point.
std::string float_text(double value) {
    // Fixed notation needs up to 309 digits for the largest doubles and somewhat over 320
    // characters for the tiniest, so 400 is enough and the error code of to_chars is not
    // consulted.
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, written.ptr);
    // to_chars writes 3.0 as "3"; the suffix makes it "3.0", so the text still shows that a
    // floating point value was found.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// What was found, as the error texts name it.
std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // The parser stores negative integers as signed and the others as unsigned. Each is read
        // in its own type, so a value above the signed 64-bit maximum is still printed correctly.
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string:
            return "string " + quoted(value.get<std::string>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        // Left for the kinds that JSON text has no form for, such as binary or discarded values.
        default:
            return "value";
    }
}

// The number 5 where an id belongs gives "invalid type: integer `5`, expected a string".
Failure invalid_type(const json& value, std::string_view expected) {
    return fail("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

// The length is the number of elements found: element passes the first absent index,
// too_many_elements the whole size.
Failure invalid_length(size_t length, std::string_view expected) {
    return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Failure missing_field(std::string_view name) {
    return fail("missing field `" + std::string(name) + "`");
}

// The separator goes in front of each name but the first, giving "`image`, `document`" and so on.
Failure unknown_family(const std::string& name) {
    std::string names;
    for (const auto family : kFamilies)
        names += (names.empty() ? "`" : ", `") + std::string(family_name(family)) + "`";
    return fail("unknown variant `" + name + "`, expected one of " + names);
}

Result<std::string> read_string(const json& value) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

// The comparison is exact, so "Image" is rejected with the list of accepted names.
Result<FileFamily> family_named(const std::string& name) {
    for (const auto family : kFamilies) {
        if (family_name(family) == name)
            return family;
    }
    return unknown_family(name);
}

// The name as a string, or an object whose single key is the name and whose value is null.
Result<FileFamily> read_family(const json& value) {
    if (value.is_string())
        return family_named(value.get<std::string>());
    if (!value.is_object())
        return invalid_type(value, "string or map");
    // An empty object is turned away here too, so the first entry below exists.
    if (value.size() != 1)
        return fail("invalid value: map, expected map with a single key");
    const auto entry = value.items().begin();
    auto family = family_named(entry.key());
    // The key is judged before its value: an unknown name is reported even when the value is not
    // null either.
    if (family && !entry.value().is_null())
        return invalid_type(entry.value(), "unit variant");
    return family;
}

// The element at `index` of an array that must hold `count` of them.
Result<const json*> element(const json& array, size_t index, std::string_view expected) {
    // Callers ask for indexes in rising order, so the first absent index equals the array's size.
    // A format array with one string fails at index 1 and reports "invalid length 1".
    if (index >= array.size())
        return invalid_length(index, expected);
    // Points into the caller's array instead of copying the element, so it is valid only while
    // that array lives unchanged.
    return &array[index];
}

Failure too_many_elements(const json& array) {
    return invalid_length(array.size(), "fewer elements in array");
}

// Reads the fields of an object in the value's own key order, so a value of the wrong type is
// reported before a missing key; `read` returns false when a key is not one of the fields.
template <class Read>
Status read_fields(const json& object, Read read) {
    // nlohmann::json keeps object keys sorted, so of several faults the one under the
    // alphabetically first key is reported, whatever order the page sent them in.
    for (const auto& [key, value] : object.items()) {
        const Status status = read(key, value);
        if (!status)
            return status;
    }
    return {};
}

Result<FileFormat> read_format_array(const json& array) {
    const std::string expected = std::string(kFormatStruct) + " with 3 elements";
    FileFormat format;
    // The pointers let one loop fill both strings in their array order.
    std::string* strings[] = {&format.id, &format.title};
    for (size_t i = 0; i < 2; ++i) {
        const auto item = element(array, i, expected);
        if (!item)
            return item.failure();
        auto text = read_string(**item);
        if (!text)
            return text.failure();
        *strings[i] = std::move(*text);
    }
    const auto family_value = element(array, 2, expected);
    if (!family_value)
        return family_value.failure();
    auto family = read_family(**family_value);
    if (!family)
        return family.failure();
    // Checked after the three elements have been read, so a wrong type among them is reported
    // before the surplus.
    if (array.size() > 3)
        return too_many_elements(array);
    format.family = *family;
    return format;
}

Result<FileFormat> read_format_object(const json& object) {
    // Optionals tell an absent key from one that holds an empty string; only the absent one is an
    // error.
    std::optional<std::string> id, title;
    std::optional<FileFamily> family;
    const Status status = read_fields(object, [&](const std::string& key, const json& value) {
        if (key == "id" || key == "title") {
            auto text = read_string(value);
            if (!text)
                return Status(text.failure());
            (key == "id" ? id : title) = std::move(*text);
        } else if (key == "family") {
            auto read = read_family(value);
            if (!read)
                return Status(read.failure());
            family = *read;
        }
        // A key that matches no field ends here as success and is ignored.
        return Status();
    });
    if (!status)
        return status.failure();
    // Absent keys are looked for only once every present value has passed: {"family": 5} reports
    // the integer, while {} reports `id`, the first in this order.
    if (!id)
        return missing_field("id");
    if (!title)
        return missing_field("title");
    if (!family)
        return missing_field("family");
    return FileFormat{std::move(*id), std::move(*title), *family};
}

// Accepts the object and the array form; a null reaches this point only as an error, since
// read_optional_format takes it out first.
Result<FileFormat> read_format(const json& value) {
    if (value.is_object())
        return read_format_object(value);
    if (value.is_array())
        return read_format_array(value);
    return invalid_type(value, kFormatStruct);
}

// null means no format.
Result<std::optional<FileFormat>> read_optional_format(const json& value) {
    // An explicit null succeeds with an empty optional, which differs from a failure: the Result
    // is good and holds no format.
    if (value.is_null())
        return std::optional<FileFormat>();
    auto format = read_format(value);
    if (!format)
        return format.failure();
    return std::optional<FileFormat>(std::move(*format));
}

// The format may be left off or be null, so two elements are enough, although the error text for a
// shorter array speaks of 3.
Result<WheelItem> read_item_array(const json& array) {
    const std::string expected = std::string(kItemStruct) + " with 3 elements";
    WheelItem item;
    std::string* strings[] = {&item.id, &item.title};
    for (size_t i = 0; i < 2; ++i) {
        const auto value = element(array, i, expected);
        if (!value)
            return value.failure();
        auto text = read_string(**value);
        if (!text)
            return text.failure();
        *strings[i] = std::move(*text);
    }
    // Safe to index directly, since the size was just compared; element would turn the absent
    // format into an error.
    if (array.size() > 2) {
        auto format = read_optional_format(array[2]);
        if (!format)
            return format.failure();
        item.format = std::move(*format);
    }
    if (array.size() > 3)
        return too_many_elements(array);
    return item;
}

// Works like read_format_object, except that an absent "format" is no fault and gives the same
// item as a null one.
Result<WheelItem> read_item_object(const json& object) {
    std::optional<std::string> id, title;
    std::optional<FileFormat> format;
    const Status status = read_fields(object, [&](const std::string& key, const json& value) {
        if (key == "id" || key == "title") {
            auto text = read_string(value);
            if (!text)
                return Status(text.failure());
            (key == "id" ? id : title) = std::move(*text);
        } else if (key == "format") {
            auto read = read_optional_format(value);
            if (!read)
                return Status(read.failure());
            format = std::move(*read);
        }
        return Status();
    });
    if (!status)
        return status.failure();
    if (!id)
        return missing_field("id");
    if (!title)
        return missing_field("title");
    return WheelItem{std::move(*id), std::move(*title), std::move(format)};
}

}  // namespace

// Chooses the reader by the JSON type alone. Failures from the nested readers travel up unchanged,
// so the caller sees the text of the first fault without the path that led to it.
Result<WheelItem> wheel_item_from_json(const nlohmann::json& value) {
    if (value.is_object())
        return read_item_object(value);
    if (value.is_array())
        return read_item_array(value);
    return invalid_type(value, kItemStruct);
}

}  // namespace orbel
