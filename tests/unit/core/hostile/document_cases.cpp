// Documents, PDFs, tables and subtitles made to swell the readers: maps that multiply text, parts
// that inflate to gigabytes, tables and cue lists that cost many times their size, files too big
// to read carelessly. Each is made here, small, at test time.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/hostile/hostile_case.hpp"
#include "domain/items.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/allocation_ceiling.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kMiB = rlim_t{1} << 20;

const FileFormat kTxt{"txt", "Plain text", FileFamily::document};
const FileFormat kTsv{"tsv", "TSV table", FileFamily::spreadsheet};
const FileFormat kVtt{"vtt", "WebVTT subtitles", FileFamily::subtitle};
const FileFormat kPng{"png", "PNG", FileFamily::image};

// `prefix`, then `size` bytes of `unit` repeated, then `suffix`, deflated as a zlib stream, made
// in pieces so that what it inflates to is never held. Runs of one byte pack tightest and
// fastest with Z_RLE.
std::string deflated_repeat(const std::string& unit, size_t size, int strategy = Z_DEFAULT_STRATEGY,
                            const std::string& prefix = "", const std::string& suffix = "") {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit");
    std::string chunk;
    while (chunk.size() < (size_t{1} << 20))
        chunk += unit;
    std::string out;
    char buffer[1 << 16];
    const auto put = [&](const std::string& data, size_t take, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(take);
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            status = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    put(prefix, prefix.size(), Z_NO_FLUSH);
    for (size_t left = size; left > 0;) {
        const size_t take = std::min(left, chunk.size());
        left -= take;
        put(chunk, take, Z_NO_FLUSH);
    }
    put(suffix, suffix.size(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::string stream_object(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Writes a PDF of `objects` (numbered from 1, the first the catalog) with its cross-reference
// table; `hole` bytes of NULs, which PDF reads as white space, stand before the table without
// taking disk space.
void write_raw_pdf(const fs::path& path, const std::vector<std::string>& objects, off_t hole = 0) {
    std::string text = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const off_t table = static_cast<off_t>(text.size()) + hole;
    std::string tail = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (const size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        tail += line;
    }
    tail += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) +
            " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::pwrite(fd, tail.data(), tail.size(), table) != static_cast<ssize_t>(tail.size()) ||
        ::close(fd) != 0)
        throw std::runtime_error("could not write " + path.string());
}

// A catalog and a page tree over `pages` pages; page i is object 3 + i.
std::vector<std::string> page_tree(size_t pages) {
    std::string kids;
    for (size_t i = 0; i < pages; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    return {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
}

std::string cmap(const std::string& sections) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
           sections + "endcmap CMapName currentdict /CMap defineresource pop end end";
}

std::string hex_units(const std::string& unit, size_t count) {
    std::string hex;
    for (size_t i = 0; i < count; ++i)
        hex += unit;
    return hex;
}

// 2000 pages, each naming its own inline composite font, all sharing one ToUnicode map of 20,000
// entries: the map is to be read once, not once per page.
std::vector<fs::path> shared_map_pdf(const fs::path& dir) {
    constexpr size_t kPages = 2000;
    std::string entries = "20000 beginbfchar\n";
    char entry[32];
    for (unsigned code = 0; code < 20000; ++code) {
        std::snprintf(entry, sizeof entry, "<%04X> <%04X>\n", code, 0x4E00 + code % 20000);
        entries += entry;
    }
    auto objects = page_tree(kPages);
    const size_t map = 3 + kPages + 1;  // after the pages and the one content stream
    const std::string font =
        "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
        "/ToUnicode " +
        std::to_string(map) + " 0 R >>";
    for (size_t i = 0; i < kPages; ++i)
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources "
            "<< /Font << /F " +
            font + " >> >> /Contents " + std::to_string(3 + kPages) + " 0 R >>");
    objects.push_back(stream_object("", "BT /F 1 Tf <00014E20> Tj ET"));
    objects.push_back(stream_object("", cmap(entries + "endbfchar\n")));
    write_raw_pdf(dir / "fonts.pdf", objects);
    return {dir / "fonts.pdf"};
}

// One code maps to 30,000 characters and another to the longest destination allowed, each shown
// a million times from a content stream of a few kilobytes.
std::vector<fs::path> multiplying_map_pdf(const fs::path& dir) {
    auto objects = page_tree(1);
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources "
        "<< /Font << /F 5 0 R >> >> /Contents 4 0 R >>");
    const std::string shown = "BT /F 1 Tf <" + hex_units("00010002", 1000) + "> Tj ET\n";
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += shown;
    objects.push_back(
        stream_object("/Filter /FlateDecode", deflated_repeat(content, content.size())));
    objects.push_back(
        "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /ToUnicode 6 0 R >>");
    const std::string map = cmap("2 beginbfchar\n<0001> <" + hex_units("0041", 30000) +
                                 ">\n<0002> <" + hex_units("0042", 256) + ">\nendbfchar\n");
    objects.push_back(stream_object("/Filter /FlateDecode", deflated_repeat(map, map.size())));
    write_raw_pdf(dir / "map.pdf", objects);
    return {dir / "map.pdf"};
}

// A page whose content stream of about a megabyte inflates to a gigabyte of blanks.
std::vector<fs::path> inflating_content_pdf(const fs::path& dir) {
    auto objects = page_tree(1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    objects.push_back(
        stream_object("/Filter /FlateDecode", deflated_repeat(" ", size_t{1} << 30, Z_RLE)));
    write_raw_pdf(dir / "bomb.pdf", objects);
    return {dir / "bomb.pdf"};
}

// A DOCX whose word/document.xml inflates to a gigabyte.
std::vector<fs::path> inflating_docx(const fs::path& dir) {
    const fs::path path = dir / "bomb.docx";
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "word/document.xml");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    constexpr size_t kSize = size_t{1} << 30;
    archive_entry_set_size(entry, kSize);
    archive_write_header(a, entry);
    const std::string chunk(size_t{1} << 20, 'a');
    for (size_t written = 0; written < kSize; written += chunk.size())
        archive_write_data(a, chunk.data(), chunk.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    return {path};
}

// Many tiny fields or cues in a file of a few megabytes: the conversion must cost a small
// multiple of the file, however many fields or cues it holds.
std::vector<fs::path> many_tiny_records(const fs::path& dir, const std::string& name,
                                        const std::string& unit) {
    std::string text;
    while (text.size() < (size_t{16} << 20))
        text += unit;
    write_file(dir / name, text);
    return {dir / name};
}

// A 200 MB PDF, mostly a hole of NULs, read whole to count its page.
std::vector<fs::path> large_pdf(const fs::path& dir) {
    auto objects = page_tree(1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    write_raw_pdf(dir / "large.pdf", objects, off_t{200} << 20);
    return {dir / "large.pdf"};
}

// --- PDFs whose structure inflates, and content that costs the reader by its operators ---------

// `prefix` and then blanks up to `size` bytes, deflated as one zlib stream and that deflated
// again: a few kilobytes that inflate to `size` through a stream's two FlateDecode filters.
std::string twice_deflated(const std::string& prefix, size_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("deflateInit");
    const std::string blanks(size_t{1} << 20, ' ');
    std::string once;
    char buffer[1 << 16];
    const auto put = [&](const char* data, size_t length, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(length);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            once.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    put(prefix.data(), prefix.size(), Z_NO_FLUSH);
    for (size_t left = size - std::min(size, prefix.size()); left > 0;) {
        const size_t take = std::min(left, blanks.size());
        left -= take;
        put(blanks.data(), take, Z_NO_FLUSH);
    }
    put(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return deflated_repeat(once, once.size());
}

std::string deflated_fast(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

std::string big_endian(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// One row of a cross-reference stream whose fields are 1, 4 and 2 bytes wide.
std::string xref_row(int type, uint64_t field, uint16_t index) {
    return big_endian(static_cast<uint64_t>(type), 1) + big_endian(field, 4) + big_endian(index, 2);
}

const std::vector<std::string> kOnePage = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
};

// Codes of an LZWDecode stream (early change, as by default) of `prefix` and then blanks up to
// `size` bytes: each table of 4096 entries spells ever longer runs of blanks, then is cleared.
std::string lzw_blanks(const std::string& prefix, size_t size) {
    std::string out;
    uint64_t bits = 0;
    int held = 0;
    int width = 9;
    uint32_t next = 258;
    bool cleared = true;
    const auto put = [&](uint32_t code) {
        bits = (bits << width) | code;
        held += width;
        while (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
        if (code == 256) {
            width = 9;
            next = 258;
            cleared = true;
            return;
        }
        if (!cleared) {
            const uint32_t added = next++;
            if (added + 1 == 511 || added + 1 == 1023 || added + 1 == 2047)
                ++width;
        }
        cleared = false;
    };
    put(256);
    for (const char c : prefix)
        put(static_cast<unsigned char>(c));
    size_t made = prefix.size();
    while (made < size) {
        put(256);
        put(' ');
        made += 1;
        for (uint32_t code = 258; code < 4096 && made < size; ++code) {
            put(code);
            made += code - 256;
        }
    }
    put(257);
    if (held > 0)
        out += static_cast<char>((bits << (8 - held)) & 0xFF);
    return out;
}

// A chain of filters of which each stage inflates: `data` makes what a stream stores so that,
// through `filters`, it decodes to `prefix` and then blanks up to `size` bytes.
struct InflatingChain {
    std::string name;
    std::string filters;
    size_t size;
    std::string (*data)(const std::string& prefix, size_t size);
};

const std::vector<InflatingChain> kInflatingChains = {
    {"TwoFlate", "[/FlateDecode /FlateDecode]", size_t{1} << 30, twice_deflated},
    {"FlateLzw", "[/FlateDecode /LZWDecode]", size_t{4} << 30,
     [](const std::string& prefix, size_t size) {
         const std::string codes = lzw_blanks(prefix, size);
         return deflated_repeat(codes, codes.size());
     }},
    // Run-length codes of 15 MB, inside the bound of the stage that inflates them, make 960 MB.
    {"FlateRunLength", "[/FlateDecode /RunLengthDecode]", size_t{960} << 20,
     [](const std::string& prefix, size_t size) {
         std::string head;
         for (const char c : prefix)
             head += std::string(1, '\0') + c;  // runs of one byte copied as they are
         return deflated_repeat("\x81 ", (size - prefix.size()) / 128 * 2, Z_DEFAULT_STRATEGY,
                                head);
     }},
};

// A one-page PDF of a few kilobytes whose catalog, page tree and page stand in an object stream
// that goes on with blanks up to `size` bytes through the filters of `chain`.
std::vector<fs::path> inflating_object_stream_pdf(
    const fs::path& dir, size_t size, const InflatingChain& chain = kInflatingChains[0]) {
    std::string header;
    std::string body;
    for (size_t i = 0; i < kOnePage.size(); ++i) {
        header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
        body += kOnePage[i] + " ";
    }
    std::string text = "%PDF-1.5\n";
    const size_t stream_at = text.size();
    text += "4 0 obj\n" +
            stream_object("/Type /ObjStm /N 3 /First " + std::to_string(header.size()) +
                              " /Filter " + chain.filters,
                          chain.data(header + body, size)) +
            "\nendobj\n";
    const size_t xref_at = text.size();
    std::string rows = xref_row(0, 0, 65535);
    for (uint16_t i = 0; i < 3; ++i)
        rows += xref_row(2, 4, i);
    rows += xref_row(1, stream_at, 0) + xref_row(1, xref_at, 0);
    text += "5 0 obj\n" + stream_object("/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R", rows) +
            "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    write_file(dir / "objects.pdf", text);
    return {dir / "objects.pdf"};
}

// A one-page PDF of a few kilobytes whose cross-reference stream goes on with free entries up to
// `size` bytes through the filters of `chain`.
std::vector<fs::path> inflating_xref_stream_pdf(const fs::path& dir, size_t size,
                                                const InflatingChain& chain) {
    std::string text = "%PDF-1.5\n";
    std::string rows = xref_row(0, 0, 65535);
    for (size_t i = 0; i < kOnePage.size(); ++i) {
        rows += xref_row(1, text.size(), 0);
        text += std::to_string(i + 1) + " 0 obj\n" + kOnePage[i] + "\nendobj\n";
    }
    const size_t xref_at = text.size();
    rows += xref_row(1, xref_at, 0);
    text += "4 0 obj\n" +
            stream_object("/Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R /Filter " + chain.filters,
                          chain.data(rows, size)) +
            "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    write_file(dir / "xref.pdf", text);
    return {dir / "xref.pdf"};
}

// One page showing "Hello checksum" in Helvetica; the content stream is deflated and, when
// `wrong_checksum`, its zlib checksum is wrong, which PDF readers take for the end of the data.
std::string hello_pdf(bool wrong_checksum) {
    const std::string content = "BT /F1 24 Tf 20 100 Td (Hello checksum) Tj ET\n";
    std::string data = deflated_repeat(content, content.size());
    if (wrong_checksum)
        data.back() = static_cast<char>(data.back() ^ 0x5A);
    std::vector<std::string> objects = page_tree(1);
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>");
    objects.push_back(stream_object("/Filter /FlateDecode", data));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string text = "%PDF-1.4\n";
    std::string table = "xref\n0 6\n0000000000 65535 f \n";
    char line[32];
    for (size_t i = 0; i < objects.size(); ++i) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", text.size());
        table += line;
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t table_at = text.size();
    return text + table + "trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n" +
           std::to_string(table_at) + "\n%%EOF\n";
}

std::vector<fs::path> wrong_content_checksum_pdf(const fs::path& dir) {
    write_file(dir / "checksum.pdf", hello_pdf(true));
    return {dir / "checksum.pdf"};
}

// The same page written by the library with object streams, the object stream's checksum wrong.
std::vector<fs::path> wrong_object_stream_checksum_pdf(const fs::path& dir) {
    const std::string source = hello_pdf(false);
    QPDF pdf;
    pdf.processMemoryFile("hello", source.data(), source.size());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    std::string text(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    const size_t object_stream = text.find("/Type /ObjStm");
    const size_t data_end = text.find("\nendstream", object_stream);
    if (object_stream == std::string::npos || data_end == std::string::npos)
        throw std::runtime_error("no object stream written");
    text[data_end - 1] = static_cast<char>(text[data_end - 1] ^ 0x5A);
    write_file(dir / "objects.pdf", text);
    return {dir / "objects.pdf"};
}

// 20 pages whose content streams say their rows are 2 GiB long.
std::vector<fs::path> long_predictor_rows_pdf(const fs::path& dir) {
    constexpr size_t kPages = 20;
    auto objects = page_tree(kPages);
    for (size_t i = 0; i < kPages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                          std::to_string(3 + kPages + i) + " 0 R >>");
    const std::string content = std::string(1, '\0') + "BT ET\n";
    for (size_t i = 0; i < kPages; ++i)
        objects.push_back(stream_object(
            "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16777216 /Colors 64 "
            "/BitsPerComponent 16 >>",
            deflated_repeat(content, content.size())));
    write_raw_pdf(dir / "rows.pdf", objects);
    return {dir / "rows.pdf"};
}

// A page whose 16 KB content stream inflates to 15 MiB of bare numbers and no operator.
std::vector<fs::path> bare_numbers_pdf(const fs::path& dir) {
    auto objects = page_tree(1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    objects.push_back(stream_object("/Filter /FlateDecode", deflated_repeat("1 ", 15 << 20)));
    write_raw_pdf(dir / "numbers.pdf", objects);
    return {dir / "numbers.pdf"};
}

// A page whose 16 KB content stream shows one array of 15 MiB of numbers.
std::vector<fs::path> array_of_numbers_pdf(const fs::path& dir) {
    auto objects = page_tree(1);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    objects.push_back(
        stream_object("/Filter /FlateDecode",
                      deflated_repeat("1 ", 15 << 20, Z_DEFAULT_STRATEGY, "BT [", "] TJ ET\n")));
    write_raw_pdf(dir / "array.pdf", objects);
    return {dir / "array.pdf"};
}

// 100 pages sharing one content stream of 50 MiB (about 20 MB stored) that paints lines and
// shows one word. With `own_font_dictionaries`, each page's font dictionary holds one more entry,
// of its own, that the content never selects.
std::vector<fs::path> shared_content_pdf(const fs::path& dir, bool own_font_dictionaries) {
    constexpr size_t kPages = 100;
    auto objects = page_tree(kPages);
    const std::string font = std::to_string(3 + kPages + 1) + " 0 R";
    for (size_t i = 0; i < kPages; ++i)
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources "
            "<< /Font << /F " +
            font + (own_font_dictionaries ? " /Unused" + std::to_string(i) + " " + font : "") +
            " >> >> /Contents " + std::to_string(3 + kPages) + " 0 R >>");
    std::string content = "BT /F 12 Tf (Shared) Tj ET\n";
    uint32_t seed = 1;
    while (content.size() < (size_t{50} << 20)) {
        seed = seed * 1103515245u + 12345u;
        content += std::to_string(seed >> 20) + " " + std::to_string(seed & 0xFFF) + " m\n";
    }
    objects.push_back(stream_object("/Filter /FlateDecode", deflated_fast(content)));
    objects.push_back(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        "/Encoding /WinAnsiEncoding >>");
    write_raw_pdf(dir / "shared.pdf", objects);
    return {dir / "shared.pdf"};
}

// A page tree of two levels, each node naming the one below it `fan_out` times: one page named
// fan_out² times in a file of a few kilobytes.
std::vector<fs::path> one_page_named_often_pdf(const fs::path& dir, size_t fan_out) {
    std::string middle;
    std::string pages;
    for (size_t i = 0; i < fan_out; ++i) {
        middle += "3 0 R ";
        pages += "4 0 R ";
    }
    const auto count = std::to_string(fan_out * fan_out);
    write_raw_pdf(dir / "named.pdf",
                  {"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [" + middle + "] /Count " + count + " >>",
                   "<< /Type /Pages /Parent 2 0 R /Kids [" + pages + "] /Count " +
                       std::to_string(fan_out) + " >>",
                   "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
                   "/Resources << /Font << /F 6 0 R >> >> >>",
                   stream_object("", "BT /F 12 Tf (Named) Tj ET"),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    return {dir / "named.pdf"};
}

// One page of `width` × `height` points drawing the image XObject `image` over the whole page.
std::vector<fs::path> page_with_image_pdf(const fs::path& dir, const std::string& name,
                                          const std::string& image, int width = 200,
                                          int height = 200) {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    write_raw_pdf(dir / name,
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size +
                       "] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>",
                   stream_object("", std::to_string(width) + " 0 0 " + std::to_string(height) +
                                         " 0 0 cm /Im Do"),
                   image});
    return {dir / name};
}

// A JPEG 2000 codestream that opens with the size marker of a `side` × `side` RGB image and goes
// on with `filler` bytes that decode to nothing.
std::string jpeg2000_claiming(uint32_t side, size_t filler) {
    auto be = [](uint64_t value, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    std::string data = "\xFF\x4F\xFF\x51" + be(47, 2) + be(0, 2) + be(side, 4) + be(side, 4) +
                       be(0, 4) + be(0, 4) + be(side, 4) + be(side, 4) + be(0, 4) + be(0, 4) +
                       be(3, 2);
    for (int component = 0; component < 3; ++component)
        data += std::string("\x07\x01\x01", 3);
    data += std::string(filler, '\x5A') + "\xFF\xD9";
    return stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                             " /Height " + std::to_string(side) +
                             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode",
                         data);
}

// One page painting a full-page axial shading `times` times: a few kilobytes of content.
std::vector<fs::path> repeated_shading_pdf(const fs::path& dir, size_t times) {
    std::string content;
    for (size_t i = 0; i < times; ++i)
        content += "/Sh sh\n";
    write_raw_pdf(
        dir / "shading.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         "/Resources << /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB "
         "/Coords [0 0 612 792] /Extend [true true] /Function << /FunctionType 2 "
         "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >> >>",
         stream_object("/Filter /FlateDecode", deflated_repeat(content, content.size()))});
    return {dir / "shading.pdf"};
}

ItemResult tool(std::string_view id, const std::vector<fs::path>& sources) {
    return run_tool(id, sources, {}, {});
}

// Details never fails: it must come back at once, showing no page count for what it refused.
ItemResult details_without_count(const std::vector<fs::path>& sources) {
    auto result = tool("metadata", sources);
    if (!result.text_result || result.text_result->find("page(s)") != std::string::npos)
        return item_result_failed_str("unexpected details: " + result.text_result.value_or(""));
    return result;
}

ItemResult to(const FileFormat& target, const std::vector<fs::path>& sources) {
    return convert_files(sources, target, {});
}

// Pages to pictures through the rendering library of this build.
ItemResult to_png(const std::vector<fs::path>& sources) {
    if (auto bound = pdfium_binding_from(binary_dir()); !bound)
        return item_result_failed_str(bound.error());
    return to(kPng, sources);
}

// The text of the 100 pages that share one content stream: "Shared" once a page.
ItemResult shared_page_text(const std::vector<fs::path>& sources) {
    auto result = tool("pdfText", sources);
    if (!result.outputs.empty() &&
        fs::file_size(result.outputs.front()) != 100 * std::string("Shared\n").size())
        return item_result_failed_str("wrong text");
    return result;
}

// The result of `run`, failed when the child's resident size peaked past `mib` on the way:
// a stream read whole and then refused has already cost what its bound was to spare.
ItemResult within_peak(ItemResult result, long mib) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss > mib * 1024)
        return item_result_failed_str("peaked at " + std::to_string(usage.ru_maxrss >> 10) +
                                      " MiB");
    return result;
}

// The steps that read a PDF's structure, each with what it must say of one it cannot read.
struct ReadingStep {
    std::string name;
    ItemResult (*run)(const std::vector<fs::path>& sources);
    std::string refused;  // empty: the step never fails (Details shows no page count)
};

const std::vector<ReadingStep> kReadingSteps = {
    {"Details", details_without_count, ""},
    {"Text", [](const std::vector<fs::path>& sources) { return tool("pdfText", sources); },
     "inflates more than 100-fold"},
    {"Split", [](const std::vector<fs::path>& sources) { return tool("splitPDF", sources); },
     "inflates more than 100-fold"},
    {"Merge", [](const std::vector<fs::path>& sources) { return tool("mergePDF", sources); },
     "inflates more than 100-fold"},
    {"Png", to_png, "inflates more than 100-fold"},
};

// Every structure stream × every chain of inflating filters × every step: refused within
// seconds and a few hundred megabytes.
std::vector<HostileCase> inflating_structure_cases() {
    std::vector<HostileCase> cases;
    for (const bool object_stream : {true, false}) {
        for (const auto& chain : kInflatingChains) {
            for (const auto& step : kReadingSteps) {
                const std::string name =
                    std::string(object_stream ? "PdfObjectStream" : "PdfXrefStream") + "Of" +
                    chain.name + "Inflates" + step.name;
                cases.push_back(
                    {name,
                     [object_stream, chain](const fs::path& dir) {
                         return object_stream ? inflating_object_stream_pdf(dir, chain.size, chain)
                                              : inflating_xref_stream_pdf(dir, chain.size, chain);
                     },
                     [step](const auto& sources) { return within_peak(step.run(sources), 512); },
                     step.refused, ChildLimits{2048 * kMiB, std::chrono::seconds(20)}});
            }
        }
    }
    return cases;
}

// A defect the object library tolerates (a wrong zlib checksum, in a content stream or in an
// object stream) reads through every step.
std::vector<HostileCase> tolerated_defect_cases() {
    using Make = std::vector<fs::path> (*)(const fs::path&);
    const std::pair<std::string, Make> defects[] = {
        {"PdfContentWithWrongChecksum", wrong_content_checksum_pdf},
        {"PdfObjectStreamWithWrongChecksum", wrong_object_stream_checksum_pdf},
    };
    const std::pair<std::string, ItemResult (*)(const std::vector<fs::path>&)> steps[] = {
        {"Details",
         [](const std::vector<fs::path>& sources) {
             auto result = tool("metadata", sources);
             if (!result.text_result || !result.text_result->ends_with("\n1 page(s)"))
                 return item_result_failed_str("no page count: " + result.text_result.value_or(""));
             return result;
         }},
        {"Text",
         [](const std::vector<fs::path>& sources) {
             auto result = tool("pdfText", sources);
             if (!result.outputs.empty() &&
                 read_file(result.outputs.front()).find("Hello checksum") == std::string::npos)
                 return item_result_failed_str("wrong text: " + read_file(result.outputs.front()));
             return result;
         }},
        {"Split", [](const std::vector<fs::path>& sources) { return tool("splitPDF", sources); }},
        {"Merge", [](const std::vector<fs::path>& sources) { return tool("mergePDF", sources); }},
    };
    std::vector<HostileCase> cases;
    for (const auto& [defect, make] : defects) {
        for (const auto& [step, run] : steps)
            cases.push_back({defect + "Reads" + step, make, run, "",
                             ChildLimits{1024 * kMiB, std::chrono::seconds(30)}});
    }
    return cases;
}

}  // namespace

std::vector<HostileCase> document_hostile_cases() {
    std::vector<HostileCase> cases = {
        {"PdfInlineFontsShareOneToUnicodeMap", shared_map_pdf,
         [](const auto& sources) { return to(kTxt, sources); }, "",
         ChildLimits{1024 * kMiB, std::chrono::seconds(60)}},
        {"PdfMapMultipliesShownCodes", multiplying_map_pdf,
         [](const auto& sources) { return to(kTxt, sources); }, "more than 64 MB of text"},
        {"PdfContentInflatesToAGigabyte", inflating_content_pdf,
         [](const auto& sources) { return to(kTxt, sources); }, "inflates more than 100-fold",
         ChildLimits{1024 * kMiB, std::chrono::seconds(60)}},
        {"PdfOfBareNumbersToText", bare_numbers_pdf,
         [](const auto& sources) { return tool("pdfText", sources); }, "",
         ChildLimits{2048 * kMiB, std::chrono::seconds(30)}},
        {"PdfPagesShareOneLargeContentStream",
         [](const fs::path& dir) { return shared_content_pdf(dir, false); }, shared_page_text, "",
         ChildLimits{2048 * kMiB, std::chrono::seconds(30)}},
        {"PdfPagesShareContentUnderOwnFontDictionaries",
         [](const fs::path& dir) { return shared_content_pdf(dir, true); }, shared_page_text, "",
         ChildLimits{2048 * kMiB, std::chrono::seconds(30)}},
        {"PdfNamesOnePageAMillionTimesDetails",
         [](const fs::path& dir) { return one_page_named_often_pdf(dir, 1000); },
         [](const auto& sources) {
             auto result = tool("metadata", sources);
             if (!result.text_result || !result.text_result->ends_with("\n1 page(s)"))
                 return item_result_failed_str("page count: " + result.text_result.value_or(""));
             return result;
         },
         "", ChildLimits{512 * kMiB, std::chrono::seconds(20)}},
        {"PdfNamesOnePageAMillionTimesText",
         [](const fs::path& dir) { return one_page_named_often_pdf(dir, 1000); },
         [](const auto& sources) {
             auto result = tool("pdfText", sources);
             if (!result.outputs.empty() &&
                 fs::file_size(result.outputs.front()) != std::string("Named\n").size())
                 return item_result_failed_str("wrong text");
             return result;
         },
         "", ChildLimits{512 * kMiB, std::chrono::seconds(20)}},
        {"PdfNamesOnePageFortyThousandTimesSplit",
         [](const fs::path& dir) { return one_page_named_often_pdf(dir, 200); },
         [](const auto& sources) {
             auto result = tool("splitPDF", sources);
             if (result.outputs.size() > 1)
                 return item_result_failed_str(std::to_string(result.outputs.size()) + " pages");
             return result;
         },
         "", ChildLimits{512 * kMiB, std::chrono::seconds(20)}},
        {"PdfPageOnePointWideToPng",
         [](const fs::path& dir) {
             write_raw_pdf(
                 dir / "sliver.pdf",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 100] >>"});
             return std::vector<fs::path>{dir / "sliver.pdf"};
         },
         [](const auto& sources) { return to_png(sources); },
         "pixels at this width, more than Orbel can hold in memory",
         ChildLimits{1536 * kMiB, std::chrono::seconds(30)}},
        {"PdfDrawsAJpeg2000ImageOf20000SquaredToPng",
         [](const fs::path& dir) {
             return page_with_image_pdf(dir, "jpx.pdf", jpeg2000_claiming(20000, 26000));
         },
         [](const auto& sources) { return to_png(sources); },
         "20000 \u00D7 20000 pixels, more than Orbel can hold in memory",
         ChildLimits{1536 * kMiB, std::chrono::seconds(30)}},
        {"PdfDrawsAJpeg2000ImageThatDoesNotDecodeToPng",
         [](const fs::path& dir) {
             return page_with_image_pdf(dir, "broken.pdf", jpeg2000_claiming(16, 200));
         },
         [](const auto& sources) { return to_png(sources); }, "could not be decoded",
         ChildLimits{1024 * kMiB, std::chrono::seconds(30)}},
        {"PdfPaintsAFullPageShading20000TimesToPng",
         [](const fs::path& dir) { return repeated_shading_pdf(dir, 20000); },
         [](const auto& sources) { return to_png(sources); }, "seconds to draw",
         ChildLimits{1024 * kMiB, std::chrono::seconds(50)}},
        {"PdfObjectStreamInflatesToThreeGigabytesForText",
         [](const fs::path& dir) { return inflating_object_stream_pdf(dir, size_t{3} << 30); },
         [](const auto& sources) { return tool("pdfText", sources); },
         "inflates more than 100-fold", ChildLimits{2048 * kMiB, std::chrono::seconds(30)}},
        {"DocxPartInflatesToAGigabyte", inflating_docx,
         [](const auto& sources) { return to(kTxt, sources); },
         "word/document.xml inflates more than 100-fold",
         ChildLimits{1024 * kMiB, std::chrono::seconds(60)}},
        {"CsvOfCommasToTsv",
         [](const fs::path& dir) { return many_tiny_records(dir, "commas.csv", ","); },
         [](const auto& sources) { return to(kTsv, sources); }, "",
         ChildLimits{512 * kMiB, std::chrono::seconds(60)}},
        {"SrtOfEmptyCuesToVtt",
         [](const fs::path& dir) { return many_tiny_records(dir, "cues.srt", "-->\n"); },
         [](const auto& sources) { return to(kVtt, sources); }, "",
         ChildLimits{512 * kMiB, std::chrono::seconds(60)}},
        {"LargePdfReadWholeForDetails", large_pdf,
         [](const auto& sources) {
             // Details never fails; a file it could not read shows no page count.
             auto result = run_tool("metadata", sources, {}, {});
             if (!result.text_result || !result.text_result->ends_with("\n1 page(s)"))
                 return item_result_failed_str("no page count: " + result.text_result.value_or(""));
             return result;
         },
         "", ChildLimits{480 * kMiB, std::chrono::seconds(60)}},
        {"PdfContentRowsLongerThanTheirData", long_predictor_rows_pdf,
         [](const auto& sources) { return tool("pdfText", sources); },
         "inflates more than 100-fold", ChildLimits{1024 * kMiB, std::chrono::seconds(20)}},
        {"PdfOfNumbersInOneArrayToText", array_of_numbers_pdf,
         [](const auto& sources) { return within_peak(tool("pdfText", sources), 256); }, "",
         ChildLimits{1024 * kMiB, std::chrono::seconds(30)}},
        {"PdfDetailsOutOfMemoryNamesTheFile",
         [](const fs::path& dir) { return inflating_object_stream_pdf(dir, size_t{12} << 20); },
         [](const auto& sources) {
             set_allocation_ceiling(size_t{4} << 20);
             return tool("metadata", sources);
         },
         "/objects.pdf: there is not enough memory."},
    };
    for (auto&& more : {inflating_structure_cases(), tolerated_defect_cases()})
        cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

}  // namespace orbel::test
