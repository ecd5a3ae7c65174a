#pragma once
// Whole-file reads and writes whose failures carry the system's text ("... (os error 2)").

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

// The bytes of a regular file, or the system's error text alone. The buffer is sized once from
// the open file, so a file of n bytes costs n bytes, not the doubling of a growing string.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or truncates it, then writes every byte; the system's error text alone on
// failure.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes a file piece by piece through a small buffer, so a long output never has to be held
// whole. The file is created or truncated when this is made; the first failure is kept, later
// writes are dropped, and finish() reports it as the system's error text alone.
class BufferedOutputFile {
  public:
    explicit BufferedOutputFile(const std::filesystem::path& path);
    BufferedOutputFile(const BufferedOutputFile&) = delete;
    BufferedOutputFile& operator=(const BufferedOutputFile&) = delete;

    void write(std::string_view bytes);
    void put(char c) {
        if (used_ == buffer_.size())
            flush();
        buffer_[used_++] = c;
    }
    // Flushes and closes the file.
    Status finish();

  private:
    void flush();

    FileDescriptor file_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
    size_t used_ = 0;
};

}  // namespace orbel
