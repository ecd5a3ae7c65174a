#pragma once
// A zip file written entry by entry with zlib: Deflate level 6, UTF-8 names, mode 100644, one
// modification time for every entry (DOS fields from its UTC reading, and an extended timestamp
// holding the true moment). One compressor serves every entry, so an archive of many small files
// costs no more than their bytes; zip64 records are added once the classic fields overflow.

#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace orbel {

class ZipFileWriter {
  public:
    // Writes to `fd` from its current position, which must be the start of the file.
    ZipFileWriter(int fd, std::time_t moment);
    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    // Each failure is the cause alone, for the caller's sentence.
    Status add(std::string_view name, std::string_view data);
    // Writes the central directory and the end records.
    Status finish();

  private:
    struct Written {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };

    // The fields a local header and its central record share, from the version needed on.
    void put_entry_fields(std::string& out, std::uint16_t version, std::uint32_t crc) const;
    Status compress(std::string_view data, std::uint64_t& compressed);
    void patch(std::uint64_t at, std::uint64_t value, int width);
    Status flush();

    int fd_;
    std::uint32_t moment_;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    z_stream z_{};
    bool z_ready_ = false;
    std::string buffer_;         // bytes not yet written to the file
    std::uint64_t flushed_ = 0;  // bytes already in the file
    std::string directory_;      // the central directory, built as entries are added
    std::uint64_t entries_ = 0;
    Status failed_;  // a patch of bytes already written that could not be written back
};

}  // namespace orbel
