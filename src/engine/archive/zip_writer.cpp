/*
 * Streams a zip through one memory buffer that is written out whenever it reaches 1 MiB. For each
 * entry the calls run begin, write any number of times, then end; finish comes once after the last
 * entry. Local headers, compressed data and descriptors go to the buffer, while the central
 * records gather in a separate string that finish appends. A position in the file is the bytes
 * already flushed plus the bytes still buffered, which is how entry and directory offsets are
 * known without seeking. The destructor frees the compressor but writes nothing, so the tail of
 * the zip reaches the file only through finish.
 */
#include "engine/archive/zip_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/write_all.hpp"

namespace orbel {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;  // "UT"
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kSizesFollowData = 0x0008;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// The upper byte names the system that made the entry; 3 is Unix, which tells readers to take the
// upper half of the external attributes as a file mode.
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr size_t kFlushAt = 1 << 20;
constexpr size_t kChunk = 1 << 16;

void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The largest 32-bit value is itself the sign to look in the zip64 field, so a size of exactly
// 0xFFFFFFFF counts as overflowing too. The `>=` comparisons in this file follow the same rule.
std::uint32_t capped(std::uint64_t value) {
    return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

// Appends 9 bytes: id 2, length 2, flags 1, time 4. The extra-field lengths in the local header
// and the central record count on that 9.
void put_timestamp(std::string& out, std::uint32_t moment) {
    put(out, kExtendedTimestamp, 2);
    put(out, 5, 2);
    put(out, 1, 1);  // the modification time follows
    put(out, moment, 4);
}

}  // namespace

ZipFileWriter::ZipFileWriter(int fd, std::time_t moment)
    : fd_(fd), moment_(static_cast<std::uint32_t>(moment)) {
    struct tm utc {};
    if (gmtime_r(&moment, &utc) != nullptr && utc.tm_year >= 80) {
        // Hours take the top 5 bits, minutes 6 and two-second steps the low 5: 13:45:30 gives
        // 26624 + 1440 + 15 = 28079. An odd second is rounded down.
        dos_time_ =
            static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
        dos_date_ = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) |
                                               utc.tm_mday);
    } else {
        dos_date_ = (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
    }
    // Negative window bits make a raw Deflate stream without zlib's header and checksum, as zip
    // entries need. A constructor cannot return a Status, so a failure is remembered and reported
    // by begin.
    z_ready_ = deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ZipFileWriter::~ZipFileWriter() {
    if (z_ready_)
        deflateEnd(&z_);
}

void ZipFileWriter::put_entry_fields(std::string& out, std::uint16_t version,
                                     std::uint32_t crc) const {
    put(out, version, 2);
    put(out, entry_.flags, 2);
    put(out, kDeflate, 2);
    put(out, dos_time_, 2);
    put(out, dos_date_, 2);
    put(out, crc, 4);
}

Status ZipFileWriter::begin(std::string_view name, std::uint64_t size) {
    // The name's length has two bytes in the headers; a longer one would be cut, and the archive
    // with it.
    if (name.size() > kMax16)
        return fail("a name inside it is longer than the 65535 bytes a zip file can hold");
    // The reset starts a new stream in the memory already allocated, which is what lets one
    // compressor serve one entry after another.
    if (!z_ready_ || deflateReset(&z_) != Z_OK)
        return fail(os_error_text(ENOMEM));
    entry_ = Entry{};
    entry_.name = name;
    // A name that is not UTF-8 keeps its bytes, unflagged, as zip programs on Linux store it.
    entry_.flags = kSizesFollowData | (is_valid_utf8(name) ? kUtf8Name : 0);
    // Taken before the header is buffered, so it points at the header's first byte.
    entry_.offset = flushed_ + buffer_.size();
    // Whether the sizes can outgrow 32 bits is known before compressing: Deflate's bound.
    entry_.zip64 = deflateBound(&z_, size) >= kMax32 || entry_.offset >= kMax32;
    put_local_header();
    return flush_if_full();
}

// The CRC and sizes are zero here: they follow the data. A zip64 header says so with its
// 0xFFFFFFFF sizes and a zip64 field, which also makes its descriptor's sizes 8 bytes wide.
void ZipFileWriter::put_local_header() {
    std::string& out = buffer_;
    put(out, kLocalHeader, 4);
    put_entry_fields(out, entry_.zip64 ? kVersionZip64 : kVersion, 0);
    put(out, entry_.zip64 ? kMax32 : 0, 4);
    put(out, entry_.zip64 ? kMax32 : 0, 4);
    put(out, entry_.name.size(), 2);
    // The zip64 field adds 20 bytes: id 2, length 2 and two 8-byte sizes, left at zero.
    put(out, 9 + (entry_.zip64 ? 20 : 0), 2);
    out.append(entry_.name);
    put_timestamp(out, moment_);
    if (entry_.zip64) {
        put(out, kZip64Extra, 2);
        put(out, 16, 2);
        put(out, 0, 8);
        put(out, 0, 8);
    }
}

Status ZipFileWriter::write(std::string_view data) {
    while (!data.empty()) {
        // zlib counts its input in a 32-bit uInt, so longer data goes in slices of at most 1 GiB:
        // 2.5 GiB makes three.
        const auto part = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
        // The CRC covers the bytes before compression and carries on from the previous piece; the
        // 0 of a new Entry is zlib's starting value.
        entry_.crc = static_cast<std::uint32_t>(
            crc32(entry_.crc, reinterpret_cast<const Bytef*>(data.data()), part));
        entry_.size += part;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = part;
        if (auto compressed = deflate_into_buffer(Z_NO_FLUSH); !compressed)
            return compressed;
        data.remove_prefix(part);
    }
    return {};
}

// Runs the compressor until it has taken all its input (or, finishing, ended the stream).
Status ZipFileWriter::deflate_into_buffer(int flush) {
    char chunk[kChunk];
    for (;;) {
        z_.next_out = reinterpret_cast<Bytef*>(chunk);
        z_.avail_out = sizeof chunk;
        const int status = deflate(&z_, flush);
        // Z_BUF_ERROR is let through on purpose: it only means no progress was possible, as when
        // the last round filled the chunk exactly and nothing was left to do.
        if (status == Z_STREAM_ERROR)
            return fail("the compressor failed");
        const size_t produced = sizeof chunk - z_.avail_out;
        buffer_.append(chunk, produced);
        entry_.compressed += produced;
        if (auto flushed = flush_if_full(); !flushed)
            return flushed;
        // A full chunk may mean more output is waiting, so without finishing the loop goes on
        // until a chunk has room left. When finishing, only Z_STREAM_END shows that the last block
        // is out.
        if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0)
            return {};
    }
}

Status ZipFileWriter::end() {
    if (auto finished = deflate_into_buffer(Z_FINISH); !finished)
        return finished;
    // Only an entry larger than announced could outgrow the descriptor chosen at its start.
    if (!entry_.zip64 && (entry_.size >= kMax32 || entry_.compressed >= kMax32))
        return fail("the file grew while it was being read");
    put_descriptor();
    put_central_record();
    ++entries_;
    return flush_if_full();
}

void ZipFileWriter::put_descriptor() {
    // The width follows the choice made in begin, not the final sizes, because readers learn it
    // from the local header already written.
    const int width = entry_.zip64 ? 8 : 4;
    put(buffer_, kDataDescriptor, 4);
    put(buffer_, entry_.crc, 4);
    put(buffer_, entry_.compressed, width);
    put(buffer_, entry_.size, width);
}

// The entry's record in the central directory, written at the end.
void ZipFileWriter::put_central_record() {
    // Decided afresh from the real values, so it can differ from `entry_.zip64`: an entry
    // announced at 5 GiB that got only 1 GiB has a zip64 local header but, at a low offset, a
    // plain central record.
    const bool central64 =
        entry_.size >= kMax32 || entry_.compressed >= kMax32 || entry_.offset >= kMax32;
    std::string extra64;
    if (central64) {
        // Readers tell the values apart by this order alone, and each one present must match a
        // slot that `capped` filled with ones. With a size of 5 GiB, 1 GiB compressed and offset
        // 0, only the size is stored, and the extra length below is 9 + 4 + 8 = 21.
        for (const std::uint64_t value : {entry_.size, entry_.compressed, entry_.offset}) {
            if (value >= kMax32)
                put(extra64, value, 8);
        }
    }
    std::string& dir = directory_;
    put(dir, kCentralHeader, 4);
    const std::uint16_t version = central64 ? kVersionZip64 : kVersion;
    put(dir, kMadeOnUnix | version, 2);
    put_entry_fields(dir, version, entry_.crc);
    put(dir, capped(entry_.compressed), 4);
    put(dir, capped(entry_.size), 4);
    put(dir, entry_.name.size(), 2);
    put(dir, 9 + (central64 ? 4 + extra64.size() : 0), 2);
    put(dir, 0, 2);  // comment
    put(dir, 0, 2);  // disk
    put(dir, 0, 2);  // internal attributes
    // The Unix mode sits in the upper 16 bits of the external attributes.
    put(dir, static_cast<std::uint64_t>(kFileMode) << 16, 4);
    put(dir, capped(entry_.offset), 4);
    dir.append(entry_.name);
    put_timestamp(dir, moment_);
    if (central64) {
        put(dir, kZip64Extra, 2);
        put(dir, extra64.size(), 2);
        dir.append(extra64);
    }
}

Status ZipFileWriter::flush_if_full() {
    return buffer_.size() >= kFlushAt ? flush() : Status();
}

Status ZipFileWriter::flush() {
    if (const int error = write_all(fd_, buffer_); error != 0)
        return fail(os_error_text(error));
    // Counted only after the write succeeded, and together with emptying the buffer, so that the
    // sum of the two stays the current position.
    flushed_ += buffer_.size();
    buffer_.clear();
    return {};
}

Status ZipFileWriter::finish() {
    // Both values are taken before the directory joins the buffer, while the sum still points at
    // its first byte.
    const std::uint64_t directory_at = flushed_ + buffer_.size();
    const std::uint64_t directory_size = directory_.size();
    buffer_.append(directory_);
    const bool zip64 = entries_ >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32;
    if (zip64) {
        const std::uint64_t record_at = flushed_ + buffer_.size();
        put(buffer_, kZip64EndOfDirectory, 4);
        // The full record is 56 bytes; its signature and this size field, 12 bytes together, are
        // not counted.
        put(buffer_, 44, 8);  // the size of the rest of this record
        put(buffer_, kMadeOnUnix | kVersionZip64, 2);
        put(buffer_, kVersionZip64, 2);
        put(buffer_, 0, 4);  // this disk
        put(buffer_, 0, 4);  // the disk of the directory
        put(buffer_, entries_, 8);
        put(buffer_, entries_, 8);
        put(buffer_, directory_size, 8);
        put(buffer_, directory_at, 8);
        put(buffer_, kZip64Locator, 4);
        put(buffer_, 0, 4);
        // The locator holds the position of the zip64 end record, and find_directory follows it
        // from the end of the file.
        put(buffer_, record_at, 8);
        put(buffer_, 1, 4);  // disks in all
    }
    // The classic record has two bytes for the count, so 65535 or more is stored as 65535 and
    // readers take the real number from the zip64 record.
    const std::uint64_t listed = entries_ >= kMax16 ? kMax16 : entries_;
    put(buffer_, kEndOfDirectory, 4);
    put(buffer_, 0, 2);
    put(buffer_, 0, 2);
    put(buffer_, listed, 2);
    put(buffer_, listed, 2);
    put(buffer_, capped(directory_size), 4);
    put(buffer_, capped(directory_at), 4);
    // An empty comment makes the end record exactly 22 bytes, which is where
    // set_zip_extended_times expects it.
    put(buffer_, 0, 2);  // comment
    return flush();
}

}  // namespace orbel
