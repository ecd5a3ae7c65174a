/*
 * Opens PDF files through qpdf and writes documents held in memory as new PDF files. On the way
 * in, the whole file is read first and its bytes travel with the parsed document. On the way out,
 * the objects are sorted and pass through BufferedFile, whose byte count gives the offset of each;
 * those offsets then fill the cross-reference stream or table at the end. Write errors don't stop
 * the writers: the first is kept and comes out when the file is finished.
 */
#include "engine/pdf/document.hpp"
#include "engine/files/write_all.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/read_whole_file.hpp"
#include "engine/pdf/inflation_guard.hpp"

namespace orbel {

// For a qpdf error only the detail is used, since its what() also carries the file name and
// position, and the callers name the file themselves.
std::string describe_exception(const std::exception& error) {
    if (const auto* qpdf_error = dynamic_cast<const QPDFExc*>(&error))
        return qpdf_error->getMessageDetail();
    if (const auto* system_error = dynamic_cast<const QPDFSystemError*>(&error))
        return os_error_text(system_error->getErrno());
    return error.what();
}

namespace {

// Writes to an open file through a buffer of 8192 bytes and remembers the first system error.
class BufferedFile {
  public:
    // The descriptor is borrowed and is not closed here. Offsets count from the first byte written
    // through this object, so they are file positions only if the descriptor stands at the start
    // of the file.
    explicit BufferedFile(int fd) : fd_(fd) {}

    void write(std::string_view bytes) {
        // Counted before anything is stored, so offset() includes bytes still in the buffer and,
        // after an error, bytes that were dropped.
        written_ += bytes.size();
        while (!bytes.empty() && error_ == 0) {
            const size_t take = std::min(bytes.size(), buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, bytes.data(), take);
            used_ += take;
            bytes.remove_prefix(take);
            // Emptying a full buffer at once means there is room at the top of the loop, so each
            // round takes at least one byte.
            if (used_ == buffer_.size())
                flush();
        }
    }

    void flush() {
        if (error_ == 0)
            error_ = write_all(fd_, {buffer_.data(), used_});
        // Reset after an error too, so that later calls find an empty buffer.
        used_ = 0;
    }

    // Flushes; the first error seen, or 0.
    int finish() {
        flush();
        return error_;
    }

    uint64_t offset() const { return written_; }

  private:
    int fd_;
    std::array<char, 8192> buffer_{};
    size_t used_ = 0;
    uint64_t written_ = 0;
    int error_ = 0;
};

std::optional<std::string> deflate_best(std::string_view data) {
    // compressBound is the largest size the result can have, so the buffer is big enough whatever
    // the data; compress2 then puts the real size in its place.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

// "1.4" gets a table; "1.5", "1.10" and "2.0" get a stream, and so does a version that does not
// start with a number.
bool uses_xref_stream(const std::string& version) {
    int major = 0;
    int minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1)
        return true;
    return major > 1 || (major == 1 && minor >= 5);
}

// 0x1234 in four bytes becomes 00 00 12 34.
void put_big_endian(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Placed {
    uint32_t number;
    uint16_t generation;
    uint64_t offset;
};

// A stream's body gets its "<<" and ">>" here, while another object's body is written as it is and
// must bring its own. The line break before "endstream" is not part of the length.
void write_object(BufferedFile& file, const OutputObject& object) {
    file.write(std::to_string(object.number) + " " + std::to_string(object.generation) + " obj\n");
    if (object.stream) {
        file.write("<<" + object.body + " /Length " + std::to_string(object.stream->size()) +
                   " >>\nstream\n");
        file.write(*object.stream);
        file.write("\nendstream\nendobj\n");
    } else {
        file.write(object.body);
        file.write("\nendobj\n");
    }
}

// The cross-reference stream is an object too: it takes the number after the highest and lists
// itself. With objects 1 to 8 it is number 9 and /Size is 10. The trailer's entries go into its
// dictionary.
void write_xref_stream(BufferedFile& file, const std::vector<Placed>& placed,
                       const std::string& trailer) {
    const uint32_t own_number = placed.empty() ? 1 : placed.back().number + 1;
    const uint64_t own_offset = file.offset();
    const uint32_t size = own_number + 1;
    // This object comes last, so its offset is the largest, and its width fits all the others.
    const int offset_bytes = own_offset > 0xFFFFFFFFu ? 8 : 4;
    std::string rows;
    // A row is one byte of type, four or eight of offset and two of generation. These widths must
    // match the /W entry below.
    auto row = [&](int type, uint64_t field2, uint16_t field3) {
        rows += static_cast<char>(type);
        put_big_endian(rows, field2, offset_bytes);
        put_big_endian(rows, field3, 2);
    };
    // `placed` is ascending and holds each number once, so one index walks along with the numbers.
    // A number it lacks becomes a free row.
    size_t next = 0;
    for (uint32_t number = 0; number < size; ++number) {
        if (next < placed.size() && placed[next].number == number) {
            row(1, placed[next].offset, placed[next].generation);
            ++next;
        } else if (number == own_number) {
            row(1, own_offset, 0);
        } else {
            // Object 0 heads the list of free objects and by rule has generation 65535.
            row(0, 0, number == 0 ? 65535 : 0);
        }
    }
    const auto packed = deflate_best(rows);
    std::string dictionary = "<< /Type /XRef /Size " + std::to_string(size) + " /W [1 " +
                             std::to_string(offset_bytes) + " 2]" + trailer;
    if (packed)
        dictionary += " /Filter /FlateDecode";
    // If deflating failed, the plain rows are written and no filter is named.
    const std::string& data = packed ? *packed : rows;
    dictionary += " /Length " + std::to_string(data.size()) + " >>";
    file.write(std::to_string(own_number) + " 0 obj\n" + dictionary + "\nstream\n");
    file.write(data);
    file.write("\nendstream\nendobj\nstartxref\n" + std::to_string(own_offset) + "\n%%EOF\n");
}

void write_xref_table(BufferedFile& file, const std::vector<Placed>& placed,
                      const std::string& trailer) {
    const uint64_t table_offset = file.offset();
    const uint32_t size = placed.empty() ? 1 : placed.back().number + 1;
    file.write("xref\n0 " + std::to_string(size) + "\n");
    size_t next = 0;
    char line[32];
    for (uint32_t number = 0; number < size; ++number) {
        if (next < placed.size() && placed[next].number == number) {
            // Each entry must be exactly 20 bytes, ten digits, five digits, the letter, two spaces
            // and the two-byte line end, because readers find an entry by multiplying.
            std::snprintf(line, sizeof line, "%010llu %05u n\r\n",
                          static_cast<unsigned long long>(placed[next].offset),
                          static_cast<unsigned>(placed[next].generation));
            ++next;
        } else {
            std::snprintf(line, sizeof line, "0000000000 %05u f\r\n", number == 0 ? 65535u : 0u);
        }
        file.write(line);
    }
    file.write("trailer\n<< /Size " + std::to_string(size) + trailer + " >>\nstartxref\n" +
               std::to_string(table_offset) + "\n%%EOF\n");
}

}  // namespace

Result<OpenedPdf> open_pdf(const std::filesystem::path& path) {
    const auto opening_failure = [&](const std::string& cause) {
        return fail("Could not open " + path_to_text(path) + ": " + cause);
    };
    // Set up before parsing, because qpdf decodes some streams while it opens a file, and refusals
    // among them are noted in this thread's watch.
    InflationWatch watch;
    auto bytes = read_whole_file(path);
    if (!bytes)
        return opening_failure(bytes.error());
    // qpdf keeps a pointer to the bytes. Held through a shared pointer, they stay at one address
    // when the result is moved to the caller.
    OpenedPdf opened{std::make_shared<std::string>(std::move(*bytes)), QPDF::create()};
    try {
        opened.pdf->setSuppressWarnings(true);
        const std::string description = path_to_text(path);
        opened.pdf->processMemoryFile(description.c_str(), opened.bytes->data(),
                                      opened.bytes->size());
    } catch (const std::exception& error) {
        return opening_failure(watch.cause_of(error));
    }
    // A cross-reference stream refused for its size may leave the library a document rebuilt
    // from guesses: it is not read on.
    watch.throw_if_out_of_memory();
    if (watch.refusal())
        return opening_failure(*watch.refusal());
    return opened;
}

void compress_document(OutputDocument& document) {
    for (auto& object : document.objects) {
        if (!object.stream || object.filtered)
            continue;
        auto packed = deflate_best(*object.stream);
        // A stream of 100 bytes is replaced by one of 80 (80 + 19 = 99) but not by one of 81.
        if (packed && packed->size() + 19 < object.stream->size()) {
            object.stream = std::move(*packed);
            // Data, dictionary and flag change together; the flag also keeps a second call from
            // deflating the stream again.
            object.body += " /Filter /FlateDecode";
            object.filtered = true;
        }
    }
}

Status write_document(const OutputDocument& document, const ReservedOutput& output,
                      const std::string& error_prefix) {
    // Pointers are sorted, so the caller's document keeps its order and no stream is copied.
    std::vector<const OutputObject*> order;
    order.reserve(document.objects.size());
    for (const auto& object : document.objects)
        order.push_back(&object);
    // The sort has to be stable: the loop below keeps the first object of each number, which must
    // be the first one given.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->number < b->number; });

    BufferedFile file(output.descriptor());
    // The second line is a comment of bytes above 127, by which other programs can tell that the
    // file is binary.
    file.write("%PDF-" + document.version + "\n%\xBF\xF7\xA2\xFE\n");
    std::vector<Placed> placed;
    placed.reserve(order.size());
    for (const auto* object : order) {
        if (!placed.empty() && placed.back().number == object->number)
            continue;  // one object per number; the first given wins
        // The offset is noted before the object is written, as it must point to the object's first
        // byte.
        placed.push_back({object->number, object->generation, file.offset()});
        write_object(file, *object);
    }
    if (uses_xref_stream(document.version))
        write_xref_stream(file, placed, document.trailer);
    else
        write_xref_table(file, placed, document.trailer);
    // Failed writes come to light only here, when part of the file may already be written.
    if (const int error = file.finish(); error != 0)
        return fail(error_prefix + os_error_text(error));
    return {};
}

Status save_document(const OutputDocument& document, const ReservedOutput& output) {
    return write_document(document, output, "Could not save " + path_to_text(output.path()) + ": ");
}

}  // namespace orbel
