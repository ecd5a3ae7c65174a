// DOCX and ODT text. The first byte picks the package kind (odd: ODT). When the rest starts with
// "PK" it is the whole package; otherwise it is the XML part, packed here into a stored zip with a
// correct checksum, so the mutations reach the XML walk instead of dying in the zip reader.
// The text read survives a round trip through a plain text file.
#include <zlib.h>

#include <string>

#include "engine/text/documents.hpp"
#include "fuzz_support.hpp"
#include "reserved_output.hpp"

using namespace orbel;

namespace {

void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A zip holding one stored entry.
std::string stored_zip(std::string_view name, std::string_view data) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<uint32_t>(data.size());
    std::string zip;
    put32(zip, 0x04034b50);
    put16(zip, 20);  // version needed
    put16(zip, 0);   // flags
    put16(zip, 0);   // stored
    put32(zip, 0);   // time and date
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    put16(zip, static_cast<uint32_t>(name.size()));
    put16(zip, 0);
    zip += name;
    zip += data;
    const auto directory = static_cast<uint32_t>(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, 20);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    put16(zip, static_cast<uint32_t>(name.size()));
    put16(zip, 0);  // extra
    put16(zip, 0);  // comment
    put16(zip, 0);  // disk
    put16(zip, 0);  // internal attributes
    put32(zip, 0);  // external attributes
    put32(zip, 0);  // offset of the local header
    zip += name;
    const auto directory_size = static_cast<uint32_t>(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, directory_size);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool odt = (data[0] & 1) != 0;
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    const std::string package = rest.starts_with("PK")
                                    ? std::string(rest)
                                    : stored_zip(odt ? "content.xml" : "word/document.xml", rest);
    const auto input = fuzz::scratch().write(odt ? "in.odt" : "in.docx", package);
    const auto text = read_document_text(input);
    if (!text)
        return 0;
    // A text file cannot start with U+FEFF: it is taken as the byte-order mark.
    if (fuzz::starts_with_byte_order_mark(*text))
        return 0;
    const std::string written = fuzz::written_output(
        "out", "txt",
        [&](const ReservedOutput& output) { return write_text_output(*text, output); },
        "the text is written");
    const auto again = read_document_text(fuzz::scratch().write("written.txt", written));
    fuzz::expect(again && *again == *text, "the written text reads back the same");
    return 0;
}
