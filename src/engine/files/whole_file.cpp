/*
 * Moves whole files between disk and memory with plain read and write loops. Failures carry only
 * the system's text, so a caller that wants the path in the message has to add it.
 */
#include "engine/files/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "domain/os_error.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/source_file.hpp"

namespace orbel {
namespace {

Failure os_failure(int code) {
    return fail(os_error_text(code));
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto opened = open_source_file(path);
    if (!opened)
        return opened.failure();
    FileDescriptor file = std::move(*opened);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // Zero means end of file; an empty file gives an empty string.
        if (n == 0)
            return bytes;
        if (n < 0) {
            // A signal arrived before any byte was read, so the same read is tried again.
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_TRUNC empties an existing file at once, so a later failure leaves it short or empty.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return os_failure(errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Some file systems report a failed write only on close, so success is not claimed before it.
    if (const int error = file.close(); error != 0)
        return os_failure(error);
    return {};
}

}  // namespace orbel
