#include "engine/text/tables.hpp"

#include "engine/text/documents.hpp"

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

std::vector<TableRow> parse_delimited(std::string_view text, char delimiter) {
    std::vector<TableRow> table;
    TableRow row;
    scan_delimited(text, delimiter, [&](std::string_view field, bool ends_row) {
        row.emplace_back(field);
        if (ends_row) {
            table.push_back(std::move(row));
            row.clear();
        }
    });
    return table;
}

std::string quote_delimited_field(std::string_view field, char delimiter) {
    if (!needs_quotes(field, delimiter))
        return std::string(field);
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

Status write_delimited(const std::vector<TableRow>& rows, char delimiter,
                       const std::filesystem::path& path) {
    TextFileWriter out(path);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                out.put(delimiter);
            write_quoted_field(out, row[i], delimiter);
        }
        out.put('\n');
    }
    return out.finish();
}

Status convert_delimited(std::string_view text, char from, char to,
                         const std::filesystem::path& path) {
    TextFileWriter out(path);
    scan_delimited(text, from, [&](std::string_view field, bool ends_row) {
        write_quoted_field(out, field, to);
        out.put(ends_row ? '\n' : to);
    });
    return out.finish();
}

}  // namespace orbel
