#include "engine/files/output_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"

namespace orbel {
namespace {

constexpr int kMaxCounter = 10000;

ReservationObserver reservation_observer = nullptr;

// "Photos/" names the folder Photos: drop trailing separators before taking names apart.
std::filesystem::path without_trailing_separator(const std::filesystem::path& input) {
    if (input.has_relative_path() && !input.has_filename())
        return input.parent_path();
    return input;
}

std::string candidate_name(std::string_view stem, std::string_view tag, int counter,
                           std::string_view extension) {
    std::string name;
    name.append(stem).append(tag);
    if (counter > 1)
        name.append(" ").append(std::to_string(counter));
    return name.append(".").append(extension);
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
    return lossy_utf8(name.stem().native());
}

ReservedOutput::ReservedOutput(std::filesystem::path path, FileDescriptor file)
    : path_(std::move(path)), file_(std::move(file)) {}

ReservedOutput::ReservedOutput(ReservedOutput&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), kept_(other.kept_) {
    other.kept_ = true;
}

ReservedOutput::~ReservedOutput() {
    if (!kept_)
        remove_reserved_output(path_);
}

std::filesystem::path ReservedOutput::write_path() const {
    return "/proc/self/fd/" + std::to_string(file_.get());
}

const std::filesystem::path& ReservedOutput::keep() {
    kept_ = true;
    (void)file_.close();
    return path_;
}

Result<ReservedOutput> create_unique_output(const std::filesystem::path& dir, std::string_view stem,
                                            std::string_view tag, std::string_view extension) {
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        auto candidate = dir / candidate_name(stem, tag, counter, extension);
        // Create-new is the only arbitration: whoever creates the name owns it, so
        // overlapping runs and existing files are never overwritten.
        const int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (reservation_observer)
                reservation_observer(candidate);
            return ReservedOutput(std::move(candidate), FileDescriptor(fd));
        }
        const int err = errno;
        if (err != EEXIST) {
            return fail("Could not create an output file in " + path_to_text(dir) + ": " +
                        os_error_text(err));
        }
    }
    return fail("Too many files share the same output name.");
}

void remove_reserved_output(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void observe_output_reservations(ReservationObserver observer) {
    reservation_observer = observer;
}

}  // namespace orbel
