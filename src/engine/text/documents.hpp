#pragma once
// Reading the text of documents (plain text, DOCX, ODT) and writing text, HTML and RTF.

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

Result<std::string> read_document_text(const std::filesystem::path& path);

// Each writer writes into the reserved output's open file, never its name; the page's title is
// the stem of that name.
Status text_to_html(std::string_view text, const ReservedOutput& output);
Status text_to_rtf(std::string_view text, const ReservedOutput& output);
// Writes UTF-8 without a byte-order mark.
Status write_text_output(std::string_view text, const ReservedOutput& output);

}  // namespace orbel
