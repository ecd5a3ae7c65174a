#pragma once
// Opening a file the program reads from. Only regular files are read: a named pipe, a device or
// a socket would block a run for ever or read without end, so they are refused before a byte is
// read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

// Opens `path` for reading without waiting on it (a pipe with no writer would block the open),
// refuses anything but a regular file, then makes the descriptor an ordinary blocking one. The
// failure is the cause alone ("No such file or directory (os error 2)", "not a regular file"),
// for the caller's sentence.
Result<FileDescriptor> open_source_file(const std::filesystem::path& path);

// Reads up to `size` bytes from the start of the open file (fewer only at its end); nothing on a
// read error.
std::optional<size_t> read_leading_bytes(int fd, char* buffer, size_t size);

}  // namespace orbel
