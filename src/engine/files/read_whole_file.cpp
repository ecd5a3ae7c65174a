#include "engine/files/read_whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "domain/os_error.hpp"
#include "engine/files/source_file.hpp"

namespace orbel {
namespace {

Failure os_failure(int code) {
    return fail(os_error_text(code));
}

// Reads into `buffer` until it is full or the file ends; the bytes read, or -errno.
ssize_t read_into(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto opened = open_source_file(path);
    if (!opened)
        return opened.failure();
    const FileDescriptor file = std::move(*opened);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return os_failure(errno);
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(info.st_size));
    } catch (const std::exception&) {  // larger than the memory this process may take
        return os_failure(ENOMEM);
    }
    const ssize_t got = read_into(file.get(), bytes.data(), bytes.size());
    if (got < 0)
        return os_failure(static_cast<int>(-got));
    bytes.resize(static_cast<size_t>(got));
    // A file that grew since it was measured (or reports no size, as some kernel files do) is
    // read on to its end.
    if (static_cast<size_t>(got) == static_cast<size_t>(info.st_size)) {
        char more[1 << 16];
        for (;;) {
            const ssize_t n = read_into(file.get(), more, sizeof more);
            if (n < 0)
                return os_failure(static_cast<int>(-n));
            try {
                bytes.append(more, static_cast<size_t>(n));
            } catch (const std::exception&) {
                return os_failure(ENOMEM);
            }
            if (static_cast<size_t>(n) < sizeof more)
                break;
        }
    }
    return bytes;
}

}  // namespace orbel
