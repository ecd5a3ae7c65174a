#include "engine/media/scratch_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

Failure failure(int code) {
    return fail("Could not make a temporary file: " + os_error_text(code));
}

}  // namespace

Result<ScratchFile> ScratchFile::create() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error)
        return failure(error.value());
    // Made without a name where the file system can; O_EXCL keeps it from ever getting one.
    FileDescriptor file(::open(temporary.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() >= 0)
        return ScratchFile(std::move(file));
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return failure(errno);
    // Elsewhere the name lives only until the file is open: mkstemp creates it new, mode 0600.
    std::string name = (temporary / "orbel-XXXXXX").native();
    file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0)
        return failure(errno);
    if (::unlink(name.c_str()) != 0)
        return failure(errno);
    return ScratchFile(std::move(file));
}

}  // namespace orbel
