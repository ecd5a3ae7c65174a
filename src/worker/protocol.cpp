/*
 * Turns jobs, results, reserved names and paths into bytes and back, and moves framed messages
 * over a descriptor. The encoders append bare fields through ByteWriter, with no tags or names, so
 * a decoder must read the same fields in the same order through ByteReader, and a change on one
 * side needs its match on the other. A frame is a kind byte, a four-byte length and the payload.
 * FrameReader::next reads that header, holds the length against the cap for the kind, and only
 * then reads the payload, which is left undecoded for its caller.
 */
#include "worker/protocol.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "domain/os_error.hpp"

namespace orbel::worker {

namespace {

// One byte of kind and four of payload length, as encode_frame lays them out.
constexpr std::size_t header_size = 5;
// The highest family decode_job accepts: one added to the enum after spreadsheet must take its
// place here, or jobs that name it are refused as malformed.
constexpr auto last_family = static_cast<std::uint8_t>(FileFamily::spreadsheet);

class ByteWriter {
  public:
    void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    // Lowest byte first, whatever the machine's own order: 258 goes out as 2, 1, 0, 0.
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            u8(static_cast<std::uint8_t>(value >> shift));
    }
    void u64(std::uint64_t value) {
        u32(static_cast<std::uint32_t>(value));
        u32(static_cast<std::uint32_t>(value >> 32));
    }
    // The byte count goes first and nothing marks the end, so a text may hold any byte, zeros
    // included.
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes_.append(value);
    }
    void optional_text(const std::optional<std::string>& value) {
        u8(value.has_value());
        if (value)
            text(*value);
    }
    void texts(const std::vector<std::string>& values) {
        u32(static_cast<std::uint32_t>(values.size()));
        for (const auto& value : values)
            text(value);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::string take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

// Every read checks the bytes left: a short message fails its decoding, it never reads past.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

    bool u8(std::uint8_t& value) {
        if (rest_.empty())
            return false;
        value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return true;
    }
    // When the bytes run out midway, the value is left partly filled; it may be used only after
    // true.
    bool u32(std::uint32_t& value) {
        value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            std::uint8_t byte = 0;
            if (!u8(byte))
                return false;
            value |= static_cast<std::uint32_t>(byte) << shift;
        }
        return true;
    }
    bool u64(std::uint64_t& value) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!u32(low) || !u32(high))
            return false;
        value = (static_cast<std::uint64_t>(high) << 32) | low;
        return true;
    }
    bool text(std::string& value) {
        std::uint32_t size = 0;
        if (!u32(size) || size > rest_.size())
            return false;
        value.assign(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return true;
    }
    // An absent value is the single byte 0, while an empty text is 1 followed by four zero bytes,
    // so the two stay distinct. A flag above 1 is refused rather than read as true.
    bool optional_text(std::optional<std::string>& value) {
        std::uint8_t present = 0;
        if (!u8(present) || present > 1)
            return false;
        std::string present_value;
        if (present && !text(present_value))
            return false;
        value = present ? std::optional<std::string>(std::move(present_value)) : std::nullopt;
        return true;
    }
    // Each text takes at least its 4-byte length, so a count is bounded by the bytes left; the
    // list grows with the texts actually read, never from the count alone.
    bool texts(std::vector<std::string>& values,
               std::size_t max_count = std::numeric_limits<std::uint32_t>::max()) {
        std::uint32_t count = 0;
        // With 10 bytes left after the count, a count of 3 is refused at once, since 10 / 4 allows
        // two texts at most.
        if (!u32(count) || count > rest_.size() / 4 || count > max_count)
            return false;
        values.clear();
        for (std::uint32_t i = 0; i < count; ++i)
            if (!text(values.emplace_back()))
                return false;
        return true;
    }
    // Decoders of whole messages ask this last, so that bytes left over after the final field make
    // the message malformed.
    bool at_end() const { return rest_.empty(); }

  private:
    // Only a view: the bytes must outlive the reader. The strings it hands out are copies and may
    // be kept.
    std::string_view rest_;
};

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths)
        out.push_back(encode_path(path));
    return out;
}

Failure malformed() {
    return fail("The worker's message is malformed.");
}

}  // namespace

// A kind cast from a received byte may match no enumerator; it falls past the switch and gives no
// cap. That differs from the cap of 0, which belongs to a known kind that carries no payload.
std::optional<std::size_t> payload_cap(FrameKind kind) {
    switch (kind) {
        case FrameKind::job:
            return max_job_payload;
        case FrameKind::reserved:
        case FrameKind::kept:
            return max_name_payload;
        case FrameKind::working_on:
            return max_path_payload;
        case FrameKind::memory_refused:
            return 0;
        case FrameKind::result:
            return max_result_payload;
        case FrameKind::fault:
            return max_fault_payload;
    }
    return std::nullopt;
}

std::string encode_reserved(const ReservedName& name) {
    ByteWriter out;
    out.text(encode_path(name.folder));
    out.text(encode_path(name.name));
    // Widened to 64 bits, so the layout does not hang on the size of the system's own types.
    out.u64(static_cast<std::uint64_t>(name.device));
    out.u64(static_cast<std::uint64_t>(name.inode));
    return out.take();
}

Result<ReservedName> decode_reserved(std::string_view bytes) {
    ByteReader in(bytes);
    std::string folder;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The reads run from left to right and stop at the first that fails, so the order of this
    // condition is the order of the fields in the message.
    if (!in.text(folder) || !in.text(name) || !in.u64(device) || !in.u64(inode) || !in.at_end())
        return malformed();
    return ReservedName{decode_path(folder), decode_path(name), static_cast<dev_t>(device),
                        static_cast<ino_t>(inode)};
}

// The path's native bytes go out unchanged: a file name on Linux need not be valid UTF-8, and a
// conversion could lose the file.
std::string encode_path(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path decode_path(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

// A text's length and bytes are just what follows the kind in a frame: the payload "ab" gives the
// kind, then 2, 0, 0, 0, then the two letters.
std::string encode_frame(FrameKind kind, std::string_view payload) {
    ByteWriter out;
    out.u8(static_cast<std::uint8_t>(kind));
    out.text(payload);
    return out.take();
}

std::string encode_job(const WorkerJob& job) {
    ByteWriter out;
    out.text(job.item.id);
    out.text(job.item.title);
    // Tells the decoder whether the three format fields follow; without a format the list of files
    // comes next.
    out.u8(job.item.format.has_value());
    if (job.item.format) {
        out.text(job.item.format->id);
        out.text(job.item.format->title);
        out.u8(static_cast<std::uint8_t>(job.item.format->family));
    }
    out.texts(path_texts(job.files));
    std::optional<std::string> directory;
    if (job.options.output_directory)
        directory = encode_path(*job.options.output_directory);
    out.optional_text(directory);
    // The bits of the double travel as they are, so the value arrives exactly, with no rounding
    // through text.
    out.u64(std::bit_cast<std::uint64_t>(job.options.quality));
    out.u8(job.options.preserve_metadata);
    out.texts(job.prompt_values);
    out.u8(job.ffmpeg.has_value());
    if (job.ffmpeg) {
        out.text(job.ffmpeg->path);
        out.texts({job.ffmpeg->encoders.begin(), job.ffmpeg->encoders.end()});
    }
    return out.take();
}

Result<WorkerJob> decode_job(std::string_view bytes) {
    ByteReader in(bytes);
    WorkerJob job;
    std::uint8_t has_format = 0;
    if (!in.text(job.item.id) || !in.text(job.item.title) || !in.u8(has_format) || has_format > 1)
        return malformed();
    if (has_format) {
        FileFormat& format = job.item.format.emplace();
        std::uint8_t family = 0;
        // The family is checked as a plain number before it is cast to the enum.
        if (!in.text(format.id) || !in.text(format.title) || !in.u8(family) || family > last_family)
            return malformed();
        format.family = static_cast<FileFamily>(family);
    }
    std::vector<std::string> files;
    std::optional<std::string> directory;
    std::uint64_t quality = 0;
    std::uint8_t preserve = 0;
    std::uint8_t has_ffmpeg = 0;
    if (!in.texts(files) || !in.optional_text(directory) || !in.u64(quality) || !in.u8(preserve) ||
        preserve > 1 || !in.texts(job.prompt_values) || !in.u8(has_ffmpeg) || has_ffmpeg > 1)
        return malformed();
    if (has_ffmpeg) {
        FfmpegInfo& ffmpeg = job.ffmpeg.emplace();
        std::vector<std::string> encoders;
        if (!in.text(ffmpeg.path) || !in.texts(encoders))
            return malformed();
        ffmpeg.encoders.insert(encoders.begin(), encoders.end());
    }
    // Paths and options are filled in only once the whole message has been read with nothing left
    // over.
    if (!in.at_end())
        return malformed();
    for (const auto& file : files)
        job.files.push_back(decode_path(file));
    if (directory)
        job.options.output_directory = decode_path(*directory);
    job.options.quality = std::bit_cast<double>(quality);
    job.options.preserve_metadata = preserve;
    return job;
}

std::string encode_result(const ItemResult& result) {
    ByteWriter out;
    out.text(result.status);
    out.texts(result.outputs);
    out.optional_text(result.error);
    out.optional_text(result.text_result);
    out.optional_text(result.text_result_title);
    return out.take();
}

Result<ItemResult> decode_result(std::string_view bytes) {
    ByteReader in(bytes);
    ItemResult result;
    // A count above max_run_outputs fails the whole result before any output is read; the list is
    // not cut to fit.
    if (!in.text(result.status) || !in.texts(result.outputs, max_run_outputs) ||
        !in.optional_text(result.error) || !in.optional_text(result.text_result) ||
        !in.optional_text(result.text_result_title) || !in.at_end())
        return malformed();
    return result;
}

Status write_all(int fd, std::string_view bytes) {
    struct stat info {};
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process. It belongs to send, which works on sockets alone, so other descriptors get a plain
    // write. When fstat fails, write is used too and reports the error.
    const bool socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    while (!bytes.empty()) {
        const ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                       : ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A count of zero sets no errno, so it is reported as EPIPE; going on instead could loop
        // without progress.
        if (written <= 0)
            return fail(os_error_text(written < 0 ? errno : EPIPE));
        // One call may take only part of the bytes; the next goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Gives true when the buffer is full, false when the stream ends before the first byte, and a
// failure when it ends partway: of 5 bytes wanted, an end after 3 is a cut message.
Result<bool> FrameReader::read_exactly(char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(fd_, out + got, size - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(os_error_text(errno));
        if (count == 0)
            return got == 0 ? Result<bool>(false) : fail("The worker's message is cut off.");
        got += static_cast<std::size_t>(count);
    }
    return true;
}

Status FrameReader::read_payload(std::string& payload, std::size_t size) {
    // A piece at a time: a header that promises much and sends little costs one piece.
    constexpr std::size_t piece = 64 * 1024;
    // The payload must come in empty, as its length counts as what has been read. A size of 150000
    // is read as 65536, 65536 and 18928 bytes; a size of 0 reads nothing.
    while (payload.size() < size) {
        const std::size_t got = payload.size();
        payload.resize(got + std::min(piece, size - got));
        auto read = read_exactly(payload.data() + got, payload.size() - got);
        if (!read)
            return read.failure();
        // An end that falls just between two pieces comes back as false, not as a failure, yet the
        // header promised more, so it is a cut here.
        if (!*read)
            return fail("The worker's message is cut off.");
    }
    return {};
}

Result<std::optional<Frame>> FrameReader::next() {
    char header[header_size];
    auto started = read_exactly(header, header_size);
    if (!started)
        return started.failure();
    // The stream ended between two frames: an orderly end, given as an empty optional and not as a
    // failure.
    if (!*started)
        return std::optional<Frame>();
    ByteReader fields(std::string_view(header, header_size));
    std::uint8_t kind = 0;
    std::uint32_t size = 0;
    // Neither read can fail, as the header holds exactly the five bytes they take.
    fields.u8(kind);
    fields.u32(size);
    Frame frame{static_cast<FrameKind>(kind), {}};
    const auto cap = caps_(frame.kind);
    // After this refusal or the next, the payload is still unread in the stream, so a further call
    // would take its bytes for a header.
    if (!cap)
        return fail("The worker's message is of an unknown kind.");
    // Comes before the payload is read, so a length beyond the cap costs no memory.
    if (size > *cap)
        return fail("The worker's message is too large.");
    if (auto read = read_payload(frame.payload, size); !read)
        return read.failure();
    return std::optional<Frame>(std::move(frame));
}

}  // namespace orbel::worker
