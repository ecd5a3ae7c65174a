#include "engine/files/source_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kReadWriteBits = 0666;

// The run of this thread; runs never share a thread, and a step never reads on another one.
thread_local const HeldSources* current_run = nullptr;

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Reopens the open file `fd` itself through /proc, never a name: the same file with a
// descriptor and offset of its own.
FileDescriptor reopen(int fd, int flags) {
    return FileDescriptor(::open(descriptor_path(fd).c_str(), flags | O_CLOEXEC | O_NOCTTY));
}

bool readable_kind(mode_t mode) {
    return S_ISREG(mode) || S_ISDIR(mode);
}

// First a handle on the item itself, to learn its kind without opening it (a device is never
// opened, a pipe never waited on); a regular file or a folder is then opened for reading
// through that handle, so that both looks are at the same file.
HeldSource hold(const fs::path& path) {
    HeldSource held{path, FileDescriptor(::open(path.c_str(), O_PATH | O_CLOEXEC)), {}, 0};
    if (held.file.get() < 0 || ::fstat(held.file.get(), &held.info) != 0) {
        held.error = errno;
        held.file = FileDescriptor();
        return held;
    }
    if (!readable_kind(held.info.st_mode))
        return held;
    const int kind = S_ISDIR(held.info.st_mode) ? O_DIRECTORY : 0;
    FileDescriptor readable = reopen(held.file.get(), O_RDONLY | O_NONBLOCK | kind);
    const int flags = readable.get() < 0 ? -1 : ::fcntl(readable.get(), F_GETFL);
    if (flags < 0 || ::fcntl(readable.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::fstat(readable.get(), &held.info) != 0) {
        held.error = errno;
        held.file = FileDescriptor();
        return held;
    }
    held.file = std::move(readable);
    return held;
}

mode_t held_mode(const fs::path& source) {
    const HeldSource* held = held_source(source);
    if (held == nullptr || held->error != 0)
        return kReadWriteBits;
    // What a folder holds is known only once it is walked, after the output is made: an output
    // of a folder (an archive) is its owner's alone.
    if (S_ISDIR(held->info.st_mode))
        return S_IRUSR | S_IWUSR;
    return held->info.st_mode & kReadWriteBits;
}

// A run holds a descriptor for each of its files: a selection of thousands must not meet the
// usual soft limit of 1024 open files while the hard limit allows more.
void make_room_for(size_t files) {
    constexpr rlim_t kSpare = 256;  // for what the steps open meanwhile
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    const rlim_t wanted = static_cast<rlim_t>(files) + kSpare;
    if (wanted <= limit.rlim_cur)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

HeldSources::HeldSources(const std::vector<fs::path>& files) : outer_(current_run) {
    make_room_for(files.size());
    for (const auto& file : files) {
        if (!sources_.contains(file))
            sources_.emplace(file, hold(file));
    }
    current_run = this;
}

HeldSources::~HeldSources() {
    current_run = outer_;
}

const HeldSource* HeldSources::find(const fs::path& path) const {
    if (const auto found = sources_.find(path); found != sources_.end())
        return &found->second;
    return outer_ != nullptr ? outer_->find(path) : nullptr;
}

const HeldSource* held_source(const fs::path& path) {
    return current_run != nullptr ? current_run->find(path) : nullptr;
}

Result<FileDescriptor> reopen_held(const HeldSource& held) {
    if (held.error != 0)
        return fail(os_error_text(held.error));
    FileDescriptor file =
        readable_kind(held.info.st_mode)
            ? reopen(held.file.get(), O_RDONLY | (S_ISDIR(held.info.st_mode) ? O_DIRECTORY : 0))
            : FileDescriptor(::fcntl(held.file.get(), F_DUPFD_CLOEXEC, 0));
    if (file.get() < 0)
        return fail(os_error_text(errno));
    return file;
}

mode_t output_mode(const std::vector<fs::path>& sources) {
    mode_t mode = kReadWriteBits;
    for (const auto& source : sources)
        mode &= held_mode(source);
    return mode | S_IWUSR;
}

mode_t output_mode(const fs::path& source) {
    return held_mode(source) | S_IWUSR;
}

Result<FileDescriptor> open_source_file(const fs::path& path) {
    if (const HeldSource* held = held_source(path)) {
        if (held->error == 0 && S_ISDIR(held->info.st_mode))
            return fail(os_error_text(EISDIR));
        if (held->error == 0 && !S_ISREG(held->info.st_mode))
            return fail("not a regular file");
        return reopen_held(*held);
    }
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
