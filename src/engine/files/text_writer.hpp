#pragma once
// Writing a text output piece by piece into the file that reserved its name.

#include <array>
#include <filesystem>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

// Writes UTF-8 text (no byte-order mark) through a small buffer into the open file of a
// ReservedOutput, so a long output never has to be held whole and the name is never opened
// again. The first failure is kept and later pieces are dropped; finish() reports it.
class TextFileWriter {
  public:
    // `output` must outlive the writer; it stays the owner of its file.
    explicit TextFileWriter(const ReservedOutput& output) : output_(output) {}
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void write(std::string_view text);
    void put(char c) {
        if (used_ == buffer_.size())
            flush();
        buffer_[used_++] = c;
    }
    // Writes what is buffered; "Could not write {}: {}" when any piece could not be written.
    Status finish();

  private:
    void flush();
    void write_through(std::string_view bytes);

    const ReservedOutput& output_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
    size_t used_ = 0;
};

}  // namespace orbel
