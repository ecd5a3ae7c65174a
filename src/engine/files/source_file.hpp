#pragma once
// Opening a file the program reads from. Only regular files are read: a named pipe, a device or
// a socket would block a run for ever or read without end, so they are refused before a byte is
// read.
//
// A run opens each of its files once, when it starts and before it reserves any output, and
// reads only what it opened then: a name switched meanwhile by someone else able to write in
// the folder (to a link to another user's private file, or a folder on its path to a link) is
// never opened again.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

// A file of a run as it was opened when the run started.
struct HeldSource {
    std::filesystem::path path;  // as the run was given it: names it in sentences
    // Readable for a regular file or a folder; for anything else (a pipe, a device) a handle on
    // the item itself, which reads nothing; none when it could not be opened.
    FileDescriptor file;
    struct stat info {};  // of `file`
    int error = 0;        // why it could not be opened
};

// The files of one run, held from its start to its end. While they are held, every source
// opened by this thread under one of their paths is the file held, whatever the name holds now.
// A dropped link is followed once, here; a file that cannot be opened fails only the step that
// reads it, with the same cause as before.
class HeldSources {
  public:
    explicit HeldSources(const std::vector<std::filesystem::path>& files);
    ~HeldSources();
    HeldSources(const HeldSources&) = delete;
    HeldSources& operator=(const HeldSources&) = delete;

    const HeldSource* find(const std::filesystem::path& path) const;

  private:
    std::map<std::filesystem::path, HeldSource> sources_;
    const HeldSources* outer_;
};

// The file held under `path` by this thread's run, if any.
const HeldSource* held_source(const std::filesystem::path& path);

// A descriptor of its own on a held file (an offset of its own, the same file): readable for a
// regular file or a folder, else a handle that reads nothing. The failure is the cause alone.
Result<FileDescriptor> reopen_held(const HeldSource& held);

// The permission bits of an output made from `sources`: no more readable than the strictest of
// them, as a copy would be, and writable by its owner, who is writing it; a folder's output is
// its owner's alone, whatever the folder holds. A source that is not held (none opened at the
// start of a run) leaves the bits of a new file, 0666; the umask applies on top in either case.
mode_t output_mode(const std::vector<std::filesystem::path>& sources);
mode_t output_mode(const std::filesystem::path& source);

// Opens `path` for reading without waiting on it (a pipe with no writer would block the open),
// refuses anything but a regular file, then makes the descriptor an ordinary blocking one. The
// file held by this thread's run under `path` is reopened instead of the name. The failure is
// the cause alone ("No such file or directory (os error 2)", "not a regular file"), for the
// caller's sentence.
Result<FileDescriptor> open_source_file(const std::filesystem::path& path);

// Reads up to `size` bytes from the start of the open file (fewer only at its end); nothing on a
// read error.
std::optional<size_t> read_leading_bytes(int fd, char* buffer, size_t size);

}  // namespace orbel
