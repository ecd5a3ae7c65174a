/*
 * Picks the folder and stem for an output, then claims a free name there by creating the file
 * exclusively. The claim travels as a ReservedOutput, which owns the folder and file descriptors
 * and unlinks the name on destruction unless keep() succeeded or it was moved from. A step with
 * several outputs hands them to KeptOutputs, which takes them back by reopening their folders
 * unless release() comes first. Removal compares device and inode beforehand, so a name that now
 * holds another file stays. The observers are plain globals without locking, hence set before
 * steps run.
 */
#include "engine/files/output_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"

namespace orbel {
namespace {

constexpr int kMaxCounter = 10000;

ReservationObserver reservation_observer = nullptr;
KeptObserver kept_observer = nullptr;

// "Photos/" names the folder Photos: drop trailing separators before taking names apart.
std::filesystem::path without_trailing_separator(const std::filesystem::path& input) {
    // A bare "/" has no relative path and is returned unchanged.
    if (input.has_relative_path() && !input.has_filename())
        return input.parent_path();
    return input;
}

std::string candidate_name(std::string_view stem, std::string_view tag, int counter,
                           std::string_view extension) {
    std::string name;
    name.append(stem).append(tag);
    // The first try carries no number: stem "a", tag "-x" and extension "pdf" give "a-x.pdf", then
    // "a-x 2.pdf".
    if (counter > 1)
        name.append(" ").append(std::to_string(counter));
    return name.append(".").append(extension);
}

// Removes `name` from the open folder only while it holds the file that was created there.
void take_back_at(int folder, const ReservedName& reserved) {
    struct stat now {};
    // Not following links means a symlink put at the name is compared by its own inode, not its
    // target's.
    if (::fstatat(folder, reserved.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (now.st_dev != reserved.device || now.st_ino != reserved.inode)
        return;
    (void)::unlinkat(folder, reserved.name.c_str(), 0);
}

}  // namespace

std::filesystem::path resolve_output_dir(
    const std::optional<std::filesystem::path>& output_directory,
    const std::filesystem::path& input) {
    std::filesystem::path dir;
    if (output_directory) {
        dir = *output_directory;
    } else {
        const auto source = without_trailing_separator(input);
        dir = source.has_relative_path() ? source.parent_path() : std::filesystem::path();
        // A bare "a.txt" has an empty parent, and opening an empty path would fail, so the current
        // folder is named explicitly.
        if (dir.empty())
            dir = ".";
    }
    // A folder that cannot be made shows up as the reservation's own error.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::string derive_output_stem(const std::filesystem::path& input) {
    const auto name = without_trailing_separator(input).filename();
    if (name.empty() || name == "." || name == "..")
        return "output";
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".profile" stays whole.
    return lossy_utf8(name.stem().native());
}

// Members initialise in declaration order, so path_ is built from `reserved` before the next line
// moves it away. Keep path_ declared ahead of reserved_.
ReservedOutput::ReservedOutput(ReservedName reserved, FileDescriptor folder, FileDescriptor file)
    : path_(reserved.path()),
      reserved_(std::move(reserved)),
      folder_(std::move(folder)),
      file_(std::move(file)) {}

ReservedOutput::ReservedOutput(ReservedOutput&& other) noexcept
    : path_(std::move(other.path_)),
      reserved_(std::move(other.reserved_)),
      folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      kept_(other.kept_) {
    // The source no longer owns the name, so its destructor must not remove it.
    other.kept_ = true;
}

ReservedOutput::~ReservedOutput() {
    // The body runs before the members are destroyed, so the folder descriptor is still open for
    // the removal.
    if (!kept_ && folder_.get() >= 0)
        take_back_at(folder_.get(), reserved_);
}

Result<std::filesystem::path> ReservedOutput::keep() {
    // On failure kept_ stays false and folder_ stays open, which is what the destructor needs to
    // remove the name.
    if (const int err = file_.close(); err != 0)
        return fail("Could not write " + path_to_text(path_) + ": " + os_error_text(err));
    kept_ = true;
    (void)folder_.close();
    if (kept_observer)
        kept_observer(reserved_);
    return path_;
}

KeptOutputs::~KeptOutputs() {
    for (const auto& name : names_)
        take_back(name);
}

Status KeptOutputs::keep(ReservedOutput& output) {
    auto kept = output.keep();
    if (!kept)
        return kept.failure();
    // From here the output's own destructor leaves the file alone, so this list takes over its
    // removal.
    names_.push_back(output.reserved_name());
    paths_.push_back(std::move(*kept));
    return {};
}

std::vector<std::filesystem::path> KeptOutputs::release() {
    // With no names left, the destructor has nothing to take back.
    names_.clear();
    return std::exchange(paths_, {});
}

Result<ReservedOutput> create_unique_output(const std::filesystem::path& dir, std::string_view stem,
                                            std::string_view tag, std::string_view extension,
                                            mode_t mode) {
    // The folder is resolved once; every name is created, and later taken back, relative to it.
    FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return fail("Could not create an output file in " + path_to_text(dir) + ": " +
                    os_error_text(errno));
    }
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        std::filesystem::path name = candidate_name(stem, tag, counter, extension);
        // Create-new is the only arbitration: whoever creates the name owns it, so
        // overlapping runs and existing files are never overwritten.
        FileDescriptor file(::openat(folder.get(), name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0) {
            // Saved at once, since later calls may overwrite errno.
            const int err = errno;
            if (err == EEXIST)
                continue;
            return fail("Could not create an output file in " + path_to_text(dir) + ": " +
                        os_error_text(err));
        }
        struct stat created {};
        // Identity is read from the open descriptor, not the name, so it describes the file just
        // created even if the name has since changed hands.
        if (::fstat(file.get(), &created) != 0) {
            const int err = errno;
            (void)::unlinkat(folder.get(), name.c_str(), 0);
            return fail("Could not create an output file in " + path_to_text(dir) + ": " +
                        os_error_text(err));
        }
        ReservedName reserved{dir, std::move(name), created.st_dev, created.st_ino};
        if (reservation_observer)
            reservation_observer(reserved);
        return ReservedOutput(std::move(reserved), std::move(folder), std::move(file));
    }
    // Reached when the plain name and the numbered ones from 2 to 10000 all exist.
    return fail("Too many files share the same output name.");
}

void take_back(const ReservedName& reserved) {
    FileDescriptor folder(::open(reserved.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        take_back_at(folder.get(), reserved);
}

void observe_output_reservations(ReservationObserver observer) {
    reservation_observer = observer;
}

void observe_kept_outputs(KeptObserver observer) {
    kept_observer = observer;
}

}  // namespace orbel
