#include "engine/archive/zip_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "domain/os_error.hpp"

namespace orbel {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;  // "UT"
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr size_t kFlushAt = 1 << 20;

void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t capped(std::uint64_t value) {
    return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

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
        dos_time_ =
            static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
        dos_date_ = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) |
                                               utc.tm_mday);
    } else {
        dos_date_ = (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
    }
    z_ready_ = deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ZipFileWriter::~ZipFileWriter() {
    if (z_ready_)
        deflateEnd(&z_);
}

void ZipFileWriter::put_entry_fields(std::string& out, std::uint16_t version,
                                     std::uint32_t crc) const {
    put(out, version, 2);
    put(out, kUtf8Names, 2);
    put(out, kDeflate, 2);
    put(out, dos_time_, 2);
    put(out, dos_date_, 2);
    put(out, crc, 4);
}

Status ZipFileWriter::add(std::string_view name, std::string_view data) {
    if (!z_ready_)
        return fail(os_error_text(ENOMEM));
    Written entry{std::string(name), 0, 0, data.size(), flushed_ + buffer_.size()};
    for (std::string_view rest = data; !rest.empty();) {
        const auto part = static_cast<uInt>(std::min<size_t>(rest.size(), 1u << 30));
        entry.crc = static_cast<std::uint32_t>(
            crc32(entry.crc, reinterpret_cast<const Bytef*>(rest.data()), part));
        rest.remove_prefix(part);
    }
    // Whether the sizes can outgrow 32 bits is known before compressing: Deflate's bound.
    const bool zip64 = deflateBound(&z_, data.size()) >= kMax32 || entry.offset >= kMax32;

    std::string& out = buffer_;
    put(out, kLocalHeader, 4);
    put_entry_fields(out, zip64 ? kVersionZip64 : kVersion, entry.crc);
    const std::uint64_t compressed_at = flushed_ + out.size();
    put(out, zip64 ? kMax32 : 0, 4);  // the compressed size, known once compressed
    put(out, zip64 ? kMax32 : data.size(), 4);
    put(out, name.size(), 2);
    put(out, 9 + (zip64 ? 20 : 0), 2);
    out.append(name);
    put_timestamp(out, moment_);
    std::uint64_t zip64_compressed_at = 0;
    if (zip64) {
        put(out, kZip64Extra, 2);
        put(out, 16, 2);
        put(out, data.size(), 8);
        zip64_compressed_at = flushed_ + out.size();
        put(out, 0, 8);
    }
    if (auto compressed = compress(data, entry.compressed); !compressed)
        return compressed;
    if (zip64)
        patch(zip64_compressed_at, entry.compressed, 8);
    else
        patch(compressed_at, entry.compressed, 4);
    if (!failed_)
        return failed_;

    // Its central directory record, written at the end.
    const bool central64 =
        entry.size >= kMax32 || entry.compressed >= kMax32 || entry.offset >= kMax32;
    std::string extra64;
    if (central64) {
        for (const std::uint64_t value : {entry.size, entry.compressed, entry.offset}) {
            if (value >= kMax32)
                put(extra64, value, 8);
        }
    }
    std::string& dir = directory_;
    put(dir, kCentralHeader, 4);
    const std::uint16_t version = central64 ? kVersionZip64 : kVersion;
    put(dir, kMadeOnUnix | version, 2);
    put_entry_fields(dir, version, entry.crc);
    put(dir, capped(entry.compressed), 4);
    put(dir, capped(entry.size), 4);
    put(dir, name.size(), 2);
    put(dir, 9 + (central64 ? 4 + extra64.size() : 0), 2);
    put(dir, 0, 2);  // comment
    put(dir, 0, 2);  // disk
    put(dir, 0, 2);  // internal attributes
    put(dir, static_cast<std::uint64_t>(kFileMode) << 16, 4);
    put(dir, capped(entry.offset), 4);
    dir.append(name);
    put_timestamp(dir, moment_);
    if (central64) {
        put(dir, kZip64Extra, 2);
        put(dir, extra64.size(), 2);
        dir.append(extra64);
    }
    ++entries_;
    return buffer_.size() >= kFlushAt ? flush() : Status();
}

Status ZipFileWriter::compress(std::string_view data, std::uint64_t& compressed) {
    if (deflateReset(&z_) != Z_OK)
        return fail("the compressor failed");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    std::string_view rest = data;
    char chunk[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z_.avail_in == 0 && !rest.empty()) {
            const auto part = static_cast<uInt>(std::min<size_t>(rest.size(), 1u << 30));
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
            z_.avail_in = part;
            rest.remove_prefix(part);
        }
        z_.next_out = reinterpret_cast<Bytef*>(chunk);
        z_.avail_out = sizeof chunk;
        status = deflate(&z_, rest.empty() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR)
            return fail("the compressor failed");
        const size_t produced = sizeof chunk - z_.avail_out;
        buffer_.append(chunk, produced);
        compressed += produced;
        if (buffer_.size() >= kFlushAt) {
            if (auto flushed = flush(); !flushed)
                return flushed;
        }
    }
    return {};
}

// Sets bytes already put out: in the buffer when still there, else in the file.
void ZipFileWriter::patch(std::uint64_t at, std::uint64_t value, int width) {
    std::string bytes;
    put(bytes, value, width);
    if (at >= flushed_) {
        buffer_.replace(at - flushed_, bytes.size(), bytes);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed_ = fail(os_error_text(errno));
            return;
        }
        done += static_cast<size_t>(n);
    }
}

Status ZipFileWriter::flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        rest.remove_prefix(static_cast<size_t>(n));
    }
    flushed_ += buffer_.size();
    buffer_.clear();
    return {};
}

Status ZipFileWriter::finish() {
    const std::uint64_t directory_at = flushed_ + buffer_.size();
    const std::uint64_t directory_size = directory_.size();
    buffer_.append(directory_);
    const bool zip64 = entries_ >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32;
    if (zip64) {
        const std::uint64_t record_at = flushed_ + buffer_.size();
        put(buffer_, kZip64EndOfDirectory, 4);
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
        put(buffer_, record_at, 8);
        put(buffer_, 1, 4);  // disks in all
    }
    const std::uint64_t listed = entries_ >= kMax16 ? kMax16 : entries_;
    put(buffer_, kEndOfDirectory, 4);
    put(buffer_, 0, 2);
    put(buffer_, 0, 2);
    put(buffer_, listed, 2);
    put(buffer_, listed, 2);
    put(buffer_, capped(directory_size), 4);
    put(buffer_, capped(directory_at), 4);
    put(buffer_, 0, 2);  // comment
    return flush();
}

}  // namespace orbel
