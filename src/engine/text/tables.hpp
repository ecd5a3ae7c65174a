#pragma once
// CSV and TSV tables.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

using TableRow = std::vector<std::string>;

std::vector<TableRow> parse_delimited(std::string_view text, char delimiter);
std::string quote_delimited_field(std::string_view field, char delimiter);
Status write_delimited(const std::vector<TableRow>& rows, char delimiter,
                       const std::filesystem::path& path);

// Reads `text` with the delimiter `from` and writes it with `to`, giving the same file as
// parse_delimited followed by write_delimited, field by field: no row is held, so a table costs
// no more memory than its text, however many fields it has.
Status convert_delimited(std::string_view text, char from, char to,
                         const std::filesystem::path& path);

}  // namespace orbel
