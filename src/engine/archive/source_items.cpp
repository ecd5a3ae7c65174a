#include "engine/archive/source_items.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>
#include <vector>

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

// The deepest a walk goes below the dropped folder. A path holds at most PATH_MAX bytes and each
// level takes two of them at least (a name and a slash), so no program could name anything
// deeper; a folder nested further is made to trouble those that walk it.
constexpr size_t kDeepestLevel = PATH_MAX / 2;

// The names in an open folder, in the order the file system lists them, the first one last.
Result<std::vector<std::string>> list_names(int folder, const fs::path& path) {
    FileDescriptor listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing.get() < 0)
        return read_error(path, errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.get()));
    if (!dir)
        return read_error(path, errno);
    listing.release();  // the listing owns it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0)
        return read_error(path, errno);
    std::reverse(names.begin(), names.end());
    return names;
}

// A walk holds the folder it reads open, and of each folder above it only the names not yet
// visited and how to know the folder again: memory grows with the entries, not with the depth,
// and one descriptor serves at any depth.
class FolderWalk {
  public:
    FolderWalk(const SourceItem& root, const std::function<Status(const SourceItem&)>& visit)
        : root_(root), visit_(visit) {}

    Status run() {
        FileDescriptor listing(::fcntl(root_.file.get(), F_DUPFD_CLOEXEC, 0));
        if (listing.get() < 0)
            return read_error(root_.path, errno);
        if (auto entered = enter(std::move(listing), root_.st, ""); !entered)
            return entered;
        while (!levels_.empty()) {
            auto stepped = levels_.back().names.empty() ? leave() : visit_next();
            if (!stepped)
                return stepped;
        }
        return {};
    }

  private:
    struct Level {
        dev_t device;
        ino_t inode;
        std::vector<std::string> names;  // not yet visited, the next one last
        size_t prefix_length;            // of prefix_ while the walk is in this folder
    };

    Status enter(FileDescriptor folder, const struct stat& st, std::string prefix) {
        if (levels_.size() >= kDeepestLevel)
            return read_failure(root_.path, "its folders nest more than " +
                                                std::to_string(kDeepestLevel) +
                                                " levels deep, deeper than a path can name.");
        auto names = list_names(folder.get(), root_.path / prefix);
        if (!names)
            return names.failure();
        prefix_ = std::move(prefix);
        levels_.push_back({st.st_dev, st.st_ino, std::move(*names), prefix_.size()});
        current_ = std::move(folder);
        return {};
    }

    Status visit_next() {
        Level& level = levels_.back();
        const std::string relative = prefix_ + level.names.back();
        level.names.pop_back();
        const char* name = relative.c_str() + prefix_.size();
        auto item = open_item(current_.get(), name, root_.path / relative, false);
        if (!item)
            return item.failure();
        item->relative = relative;
        if (auto visited = visit_(*item); !visited)
            return visited;
        if (!S_ISDIR(item->st.st_mode))
            return {};
        return enter(std::move(item->file), item->st, relative + "/");
    }

    // Back up through "..", to the folder known by its identity: a folder moved meanwhile is
    // not followed to wherever it went.
    Status leave() {
        const fs::path left = root_.path / prefix_;
        levels_.pop_back();
        if (levels_.empty())
            return {};
        prefix_.resize(levels_.back().prefix_length);
        FileDescriptor up(
            ::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (up.get() < 0 || ::fstat(up.get(), &st) != 0)
            return read_error(left, errno);
        if (st.st_dev != levels_.back().device || st.st_ino != levels_.back().inode)
            return read_failure(left, "it was moved while it was being read");
        current_ = std::move(up);
        return {};
    }

    const SourceItem& root_;
    const std::function<Status(const SourceItem&)>& visit_;
    std::vector<Level> levels_;
    std::string prefix_;      // the path of levels_.back() below the dropped folder, with a slash
    FileDescriptor current_;  // the folder of levels_.back()
};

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
    return FolderWalk(folder, visit).run();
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
