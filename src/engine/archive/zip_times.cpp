/*
 * Patches one modification time into a finished zip with positioned reads and writes, so the file
 * offset of `fd` plays no part once the size is known. The tail of the file leads to the central
 * directory, which is loaded whole; each of its records then leads to a local header. Local
 * headers are patched in the file one by one, while the records are patched in memory and written
 * back in a single write at the end. Time bytes are overwritten where they stand, so the lengths
 * and offsets stored in the zip stay true.
 */
#include "engine/archive/zip_times.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

constexpr uint16_t kExtendedTimestamp = 0x5455;  // "UT"
constexpr uint16_t kZip64 = 0x0001;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

Failure damaged() {
    return fail("Could not set the times of the zip entries: the zip directory is damaged.");
}

// Builds the value from the highest byte down: the bytes 2C 01 with width 2 give 0x01 first, then
// 0x012C, which is 300. The cast to uint8_t keeps a char above 0x7F from being sign-extended over
// the higher bits. Nothing here checks the range, so callers make sure `at + width` lies inside
// `bytes`.
uint64_t read_le(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void write_le32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// pread may return fewer bytes than asked, so the loop goes on from `done`. A file that ends first
// counts as damage, because the offsets and sizes come from the zip's own records. A size of 0
// gives an empty string without any read.
Result<std::string> read_at(int fd, uint64_t offset, uint64_t size) {
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        if (n == 0)
            return damaged();
        done += static_cast<size_t>(n);
    }
    return bytes;
}

Status write_at(int fd, uint64_t offset, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        done += static_cast<size_t>(n);
    }
    return {};
}

// One entry's sizes and local header offset as the central directory gives them; a field full of
// ones is held in the entry's zip64 extra field instead.
struct CentralFields {
    uint64_t uncompressed = 0;
    uint64_t compressed = 0;
    uint64_t local_offset = 0;
};

// Walks the extra fields in bytes[begin, end): sets the modification time of an extended timestamp
// and, given `central`, reads the zip64 values into it. False when a field overruns the area.
bool patch_extra_fields(std::string& bytes, size_t begin, size_t end, std::time_t moment,
                        CentralFields* central) {
    size_t at = begin;
    // A field is a 2-byte id, a 2-byte length and then its data, so a timestamp with 5 data bytes
    // takes 9 in all. Fewer than 4 bytes left over cannot hold a field and end the walk without an
    // error.
    while (at + 4 <= end) {
        const auto id = static_cast<uint16_t>(read_le(bytes, at, 2));
        const size_t data = at + 4;
        const size_t length = read_le(bytes, at + 2, 2);
        if (data + length > end)
            return false;
        // The flags byte, then the modification time first when its bit is set.
        if (id == kExtendedTimestamp && length >= 5 && (bytes[data] & 1) != 0)
            write_le32(bytes, data + 1, static_cast<uint32_t>(moment));
        if (id == kZip64 && central != nullptr) {
            // The zip64 field holds just the values whose 32-bit slot is full of ones, packed in
            // the order of this list. If only the local offset overflowed, its 8 bytes stand
            // first, so `value` moves on only after a field is read.
            size_t value = data;
            for (uint64_t* field :
                 {&central->uncompressed, &central->compressed, &central->local_offset}) {
                if (*field != kZip64Marker)
                    continue;
                if (value + 8 > data + length)
                    break;
                *field = read_le(bytes, value, 8);
                value += 8;
            }
        }
        at = data + length;
    }
    return true;
}

struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
};

// The central directory from the end record, or from the zip64 end record when one is there.
// The archive has no comment, so the end record is its last 22 bytes.
Result<Directory> find_directory(int fd, uint64_t file_size) {
    if (file_size < 22)
        return damaged();
    auto end = read_at(fd, file_size - 22, 22);
    if (!end)
        return end.failure();
    if (end->substr(0, 4) != "PK\x05\x06")
        return damaged();
    Directory directory{read_le(*end, 16, 4), read_le(*end, 12, 4), read_le(*end, 10, 2)};
    // A file too short for a locator cannot have a zip64 end record, and the check keeps the
    // subtraction below from wrapping. An empty zip of 22 bytes returns here.
    if (file_size < 22 + 20)
        return directory;
    auto locator = read_at(fd, file_size - 22 - 20, 20);
    if (!locator)
        return locator.failure();
    if (locator->substr(0, 4) != "PK\x06\x07")
        return directory;
    // Bytes 8 to 15 of the locator say where the zip64 end record starts; 56 bytes cover its fixed
    // part.
    auto zip64_end = read_at(fd, read_le(*locator, 8, 8), 56);
    if (!zip64_end)
        return zip64_end.failure();
    if (zip64_end->substr(0, 4) != "PK\x06\x06")
        return damaged();
    return Directory{read_le(*zip64_end, 48, 8), read_le(*zip64_end, 40, 8),
                     read_le(*zip64_end, 32, 8)};
}

Status patch_local_header(int fd, uint64_t offset, std::time_t moment) {
    auto header = read_at(fd, offset, 30);
    if (!header)
        return header.failure();
    if (header->substr(0, 4) != "PK\x03\x04")
        return damaged();
    // The lengths come from the local header itself, because its extra area may differ from the
    // one in the central record: ZipFileWriter can put a zip64 field in one and not in the other.
    const uint64_t extra_offset = offset + 30 + read_le(*header, 26, 2);
    auto extra = read_at(fd, extra_offset, read_le(*header, 28, 2));
    if (!extra)
        return extra.failure();
    if (!patch_extra_fields(*extra, 0, extra->size(), moment, nullptr))
        return damaged();
    return write_at(fd, extra_offset, *extra);
}

}  // namespace

Status set_zip_extended_times(int fd, std::time_t moment) {
    const off_t file_size = ::lseek(fd, 0, SEEK_END);
    if (file_size < 0)
        return fail(os_error_text(errno));
    auto directory = find_directory(fd, static_cast<uint64_t>(file_size));
    if (!directory)
        return directory.failure();
    if (directory->offset + directory->size > static_cast<uint64_t>(file_size))
        return damaged();
    auto central = read_at(fd, directory->offset, directory->size);
    if (!central)
        return central.failure();
    size_t at = 0;
    for (uint64_t i = 0; i < directory->entries; ++i) {
        if (at + 46 > central->size() || central->substr(at, 4) != "PK\x01\x02")
            return damaged();
        const size_t extra_begin = at + 46 + read_le(*central, at + 28, 2);
        const size_t extra_end = extra_begin + read_le(*central, at + 30, 2);
        const size_t next = extra_end + read_le(*central, at + 32, 2);
        // The extra area ends at or before `next`, so this one check also keeps the patching below
        // within `central`.
        if (next > central->size())
            return damaged();
        CentralFields fields{read_le(*central, at + 24, 4), read_le(*central, at + 20, 4),
                             read_le(*central, at + 42, 4)};
        // Must run before the local header is patched: it replaces a local offset full of ones
        // with the real one from the zip64 field.
        if (!patch_extra_fields(*central, extra_begin, extra_end, moment, &fields))
            return damaged();
        if (auto patched = patch_local_header(fd, fields.local_offset, moment); !patched)
            return patched;
        at = next;
    }
    return write_at(fd, directory->offset, *central);
}

}  // namespace orbel
