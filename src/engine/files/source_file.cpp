#include "engine/files/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "domain/os_error.hpp"

namespace orbel {

Result<FileDescriptor> open_source_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode))
        return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(os_error_text(errno));
    return file;
}

std::optional<size_t> read_leading_bytes(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace orbel
