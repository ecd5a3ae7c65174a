#pragma once
// CSV and TSV tables.

#include <string_view>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

// Reads `text` as a table delimited by `from` and writes it into `output` delimited by `to`:
// fields are only re-delimited and re-quoted, and every row keeps its number of fields. Field by
// field, no row is held, so a table costs no more memory than its text however many fields it
// has.
Status convert_delimited(std::string_view text, char from, char to, const ReservedOutput& output);

}  // namespace orbel
