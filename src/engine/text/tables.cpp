#include "engine/text/tables.hpp"

#include "engine/files/text_writer.hpp"

namespace orbel {
namespace {

// Reads the table field by field, handing each to `on_field(field, ends_row)`; the field's text is
// only valid during the call. Nothing of the table is kept, so a caller decides what to hold.
//
// The delimiter, the quote, LF and CR are all ASCII, and no byte of a multi-byte UTF-8 sequence is,
// so walking bytes sees the same characters as walking Unicode scalar values.
template <class OnField>
void scan_delimited(std::string_view text, char delimiter, OnField on_field) {
    std::string field;
    bool quoted = false;
    bool row_open = false;  // the current row already holds a field
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r')
            continue;
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (quoted) {
            field += c;
        } else if (c == delimiter || c == '\n') {
            const bool ends_row = c == '\n';
            on_field(std::string_view(field), ends_row);
            field.clear();
            row_open = !ends_row;
        } else {
            field += c;
        }
    }
    if (!field.empty() || row_open)
        on_field(std::string_view(field), true);
}

bool needs_quotes(std::string_view field, char delimiter) {
    const char special[] = {delimiter, '"', '\n'};
    return field.find_first_of(std::string_view(special, sizeof special)) != std::string_view::npos;
}

// A field holding the delimiter, a double quote or a line feed is quoted, its double quotes
// doubled; any other field, the empty one included, is written as it is.
void write_quoted_field(TextFileWriter& out, std::string_view field, char delimiter) {
    if (!needs_quotes(field, delimiter)) {
        out.write(field);
        return;
    }
    out.put('"');
    for (const char c : field) {
        out.put(c);
        if (c == '"')
            out.put('"');
    }
    out.put('"');
}

}  // namespace

Status convert_delimited(std::string_view text, char from, char to, const ReservedOutput& output) {
    TextFileWriter out(output);
    scan_delimited(text, from, [&](std::string_view field, bool ends_row) {
        write_quoted_field(out, field, to);
        out.put(ends_row ? '\n' : to);
    });
    return out.finish();
}

}  // namespace orbel
