#pragma once
// Reading the text of documents (plain text, DOCX, ODT) and writing text, HTML and RTF.

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace orbel {

Result<std::string> read_document_text(const std::filesystem::path& path);
Status text_to_html(std::string_view text, const std::filesystem::path& output);
Status text_to_rtf(std::string_view text, const std::filesystem::path& output);
// Writes UTF-8 without a byte-order mark, replacing the file's content in one step.
Status write_text_output(std::string_view text, const std::filesystem::path& path);

}  // namespace orbel
