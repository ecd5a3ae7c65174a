#pragma once
// A zip file written entry by entry with zlib: Deflate level 6, mode 100644, one modification
// time for every entry (DOS fields from its UTC reading, and an extended timestamp holding the
// true moment). Each entry is streamed: its CRC and sizes follow its data in a data descriptor,
// so no file is ever held whole. One compressor serves every entry, so an archive of many small
// files costs no more than their bytes; zip64 records are added once the classic fields overflow.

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

    // Starts an entry. `name` is stored byte for byte, flagged as UTF-8 when it is valid UTF-8;
    // `size` is the most the entry will hold, which decides whether it needs zip64 sizes.
    Status begin(std::string_view name, std::uint64_t size);
    // The entry's next bytes.
    Status write(std::string_view data);
    // Ends the entry with its data descriptor and records it for the central directory.
    Status end();
    // Writes the central directory and the end records.
    Status finish();

  private:
    struct Entry {
        std::string name;
        std::uint16_t flags = 0;
        bool zip64 = false;  // its local header and descriptor carry 8-byte sizes
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };

    // The fields a local header and its central record share, from the version needed on.
    void put_entry_fields(std::string& out, std::uint16_t version, std::uint32_t crc) const;
    void put_local_header();
    void put_descriptor();
    void put_central_record();
    Status deflate_into_buffer(int flush);
    Status flush_if_full();
    Status flush();

    int fd_;
    std::uint32_t moment_;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    z_stream z_{};
    bool z_ready_ = false;
    Entry entry_;                // the entry being written
    std::string buffer_;         // bytes not yet written to the file
    std::uint64_t flushed_ = 0;  // bytes already in the file
    std::string directory_;      // the central directory, built as entries are added
    std::uint64_t entries_ = 0;
};

}  // namespace orbel
