/*
 * Gathers small pieces of text in a 64 KiB buffer so that they cost few system calls. Bytes reach
 * the file only through write_through, which stores the first error number in error_ and skips
 * writing from then on. finish() must come last, since only it writes the tail and reports the
 * error.
 */
#include "engine/files/text_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/write_all.hpp"

namespace orbel {

void TextFileWriter::write(std::string_view text) {
    // Large pieces go straight to the file rather than through the buffer.
    if (text.size() >= buffer_.size()) {
        // Earlier text still in the buffer belongs before this piece in the file.
        flush();
        write_through(text);
        return;
    }
    while (!text.empty()) {
        if (used_ == buffer_.size())
            flush();
        const size_t take = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), take);
        used_ += take;
        text.remove_prefix(take);
    }
}

void TextFileWriter::flush() {
    write_through({buffer_.data(), used_});
    // Emptied even after an error, so write() and put() find room again.
    used_ = 0;
}

void TextFileWriter::write_through(std::string_view bytes) {
    if (error_ == 0)
        error_ = write_all(output_.descriptor(), bytes);
}

Status TextFileWriter::finish() {
    flush();
    if (error_ != 0)
        return fail("Could not write " + path_to_text(output_.path()) + ": " +
                    os_error_text(error_));
    return {};
}

}  // namespace orbel
