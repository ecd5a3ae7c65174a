#include "engine/media/scratch_file.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "scratch";

std::string failure(int code) {
    return "Could not make a temporary file: " + os_error_text(code);
}

}  // namespace

Result<ScratchFile> ScratchFile::create() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error)
        return fail(failure(error.value()));
    // mkdtemp makes the folder with mode 0700.
    std::string folder = (temporary / "orbel-XXXXXX").native();
    if (::mkdtemp(folder.data()) == nullptr)
        return fail(failure(errno));
    const fs::path file_path = fs::path(folder) / kFileName;
    FileDescriptor file(
        ::open(file_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        const int code = errno;
        fs::remove(folder, error);
        return fail(failure(code));
    }
    return ScratchFile(folder, std::move(file));
}

ScratchFile::ScratchFile(fs::path folder, FileDescriptor file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    other.folder_.clear();
}

ScratchFile::~ScratchFile() {
    if (folder_.empty())
        return;
    file_.close();
    std::error_code ignored;
    fs::remove(folder_ / kFileName, ignored);
    fs::remove(folder_, ignored);
}

}  // namespace orbel
