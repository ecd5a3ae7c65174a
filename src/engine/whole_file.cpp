/*
 * Reads or writes a file in one call through POSIX descriptors. Both functions loop, since one
 * read or write may move fewer bytes than asked, and both repeat a call that a signal interrupted.
 * Failures come back as the system's error text, and FileDescriptor closes the file on each way
 * out.
 */
#include "engine/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Not copyable, because two owners would close the same descriptor twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now so that a failing close is reported; gives errno or 0.
    int close() {
        const int fd = fd_;
        // Cleared before closing so that the destructor does not close the number again; by then
        // it could belong to another file.
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

Failure os_failure(int code) {
    return fail(os_error_text(code));
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return os_failure(errno);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // Zero bytes mean the end of the file, so an empty file gives an empty string and not an
        // error.
        if (n == 0)
            return bytes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // Existing content is gone once this succeeds. The mode applies only to a newly created file
    // and is reduced by the umask.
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
        // Drops what was written, so the next pass continues with the rest. Empty input skips the
        // loop and leaves an empty file.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Some file systems report a write error only on close, so success is not claimed before this.
    if (const int error = file.close(); error != 0)
        return os_failure(error);
    return {};
}

}  // namespace orbel
