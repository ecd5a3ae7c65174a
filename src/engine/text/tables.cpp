#include "engine/text/tables.hpp"

#include "engine/text/documents.hpp"

namespace orbel {

// The delimiter, the quote, LF and CR are all ASCII, and no byte of a multi-byte UTF-8 sequence is,
// so walking bytes sees the same characters as walking Unicode scalar values.
std::vector<TableRow> parse_delimited(std::string_view text, char delimiter) {
    std::vector<TableRow> table;
    TableRow row;
    std::string field;
    bool quoted = false;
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
        } else if (c == delimiter) {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            table.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        table.push_back(std::move(row));
    }
    return table;
}

std::string quote_delimited_field(std::string_view field, char delimiter) {
    if (field.find_first_of(std::string{delimiter, '"', '\n'}) == std::string_view::npos)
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
    std::string text;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += delimiter;
            text += quote_delimited_field(row[i], delimiter);
        }
        text += '\n';
    }
    return write_text_output(text, path);
}

}  // namespace orbel
