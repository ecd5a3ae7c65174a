/*
 * Loops over write, cutting the accepted bytes off the front of the view until none remain; an
 * empty view gives 0 without a system call.
 */
#include "engine/files/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace orbel {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace orbel
