#include "engine/files/text_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"

namespace orbel {

void TextFileWriter::write(std::string_view text) {
    // Large pieces go straight to the file rather than through the buffer.
    if (text.size() >= buffer_.size()) {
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
    used_ = 0;
}

void TextFileWriter::write_through(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        const ssize_t n = ::write(output_.descriptor(), bytes.data(), bytes.size());
        if (n < 0 && errno != EINTR)
            error_ = errno;
        else if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
    }
}

Status TextFileWriter::finish() {
    flush();
    if (error_ != 0)
        return fail("Could not write " + path_to_text(output_.path()) + ": " +
                    os_error_text(error_));
    return {};
}

}  // namespace orbel
