#pragma once
// Reading the text of documents (plain text, DOCX, ODT) and writing text, HTML and RTF.

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/whole_file.hpp"

namespace orbel {

// A text file written piece by piece (UTF-8, no byte-order mark), for outputs that need not be
// held whole before they are written. The file is created or emptied when this is made.
class TextFileWriter {
  public:
    explicit TextFileWriter(const std::filesystem::path& path) : path_(path), file_(path) {}
    void write(std::string_view text) { file_.write(text); }
    void put(char c) { file_.put(c); }
    // "Could not write {}: {}" when any piece could not be written.
    Status finish();

  private:
    std::filesystem::path path_;
    BufferedOutputFile file_;
};

Result<std::string> read_document_text(const std::filesystem::path& path);
Status text_to_html(std::string_view text, const std::filesystem::path& output);
Status text_to_rtf(std::string_view text, const std::filesystem::path& output);
// Writes UTF-8 without a byte-order mark, replacing the file's content in one step.
Status write_text_output(std::string_view text, const std::filesystem::path& path);

}  // namespace orbel
