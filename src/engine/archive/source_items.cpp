#include "engine/archive/source_items.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/source_file.hpp"

namespace orbel {

namespace fs = std::filesystem;

Failure read_failure(const fs::path& path, const std::string& cause) {
    return fail("Could not read " + path_to_text(path) + ": " + cause);
}

namespace {

// How often an item that changes its kind between two looks is looked at again.
constexpr int kLooks = 4;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

Failure read_error(const fs::path& path, int error) {
    return read_failure(path, os_error_text(error));
}

// Opens `name` in `folder`: first a handle on the item itself, to learn its kind without
// reading it (a device is never opened); then, for a regular file or a folder, the same name
// again for reading, under the same rule on links. When the second open finds another kind
// (a link put in place of the file), the item is looked at anew.
Result<SourceItem> open_item(int folder, const char* name, fs::path path, bool follow_link) {
    const int link_rule = follow_link ? 0 : O_NOFOLLOW;
    for (int look = 0; look < kLooks; ++look) {
        SourceItem item{std::move(path), {}, FileDescriptor(), {}};
        item.file = FileDescriptor(::openat(folder, name, O_PATH | O_CLOEXEC | link_rule));
        if (item.file.get() < 0 || ::fstat(item.file.get(), &item.st) != 0)
            return read_error(item.path, errno);
        if (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode))
            return item;
        // Without waiting, so that a pipe swapped in meanwhile is never waited on.
        const int kind = S_ISDIR(item.st.st_mode) ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY;
        FileDescriptor readable(::openat(folder, name, O_RDONLY | O_CLOEXEC | link_rule | kind));
        if (readable.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            path = std::move(item.path);
            continue;
        }
        if (readable.get() < 0 || ::fstat(readable.get(), &item.st) != 0)
            return read_error(item.path, errno);
        item.file = std::move(readable);
        return item;
    }
    return read_failure(path, "it kept changing while it was being read");
}

Status walk_below(FileDescriptor folder, const fs::path& folder_path, const std::string& prefix,
                  const std::function<Status(const SourceItem&)>& visit) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder.get()));
    if (!dir)
        return read_error(folder_path, errno);
    folder.release();  // the listing owns it now
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            return errno != 0 ? read_error(folder_path, errno) : Status();
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto item = open_item(::dirfd(dir.get()), name.c_str(), folder_path / name, false);
        if (!item)
            return item.failure();
        item->relative = prefix + name;
        if (auto visited = visit(*item); !visited)
            return visited;
        if (S_ISDIR(item->st.st_mode)) {
            const std::string below = item->relative + "/";
            if (auto walked = walk_below(std::move(item->file), item->path, below, visit); !walked)
                return walked;
        }
    }
}

}  // namespace

Result<SourceItem> open_dropped(const fs::path& path) {
    // A run's own files were opened when it started: what they were then is what is stored.
    if (const HeldSource* held = held_source(path)) {
        auto file = reopen_held(*held);
        if (!file)
            return read_failure(path, file.error());
        return SourceItem{path, "", std::move(*file), held->info};
    }
    return open_item(AT_FDCWD, path.c_str(), path, true);
}

Status walk_folder(const SourceItem& folder,
                   const std::function<Status(const SourceItem& item)>& visit) {
    // A listing of its own, so that the dropped folder's handle stays the caller's.
    FileDescriptor listing(::fcntl(folder.file.get(), F_DUPFD_CLOEXEC, 0));
    if (listing.get() < 0)
        return read_error(folder.path, errno);
    return walk_below(std::move(listing), folder.path, "", visit);
}

Result<std::string> read_link_text(const SourceItem& link) {
    std::string target(256, '\0');
    for (;;) {
        // An empty name reads the link the handle itself is on.
        const ssize_t n = ::readlinkat(link.file.get(), "", target.data(), target.size());
        if (n < 0)
            return read_error(link.path, errno);
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Status read_contents(const SourceItem& file, off_t size,
                     const std::function<Status(std::string_view bytes)>& take) {
    char buffer[1 << 16];
    while (size > 0) {
        const ssize_t n = ::read(file.file.get(), buffer,
                                 static_cast<size_t>(std::min<off_t>(size, sizeof buffer)));
        if (n == 0)
            return read_failure(file.path, "the file became shorter while it was being read");
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return read_error(file.path, errno);
        }
        if (auto taken = take(std::string_view(buffer, static_cast<size_t>(n))); !taken)
            return taken;
        size -= n;
    }
    return {};
}

}  // namespace orbel
