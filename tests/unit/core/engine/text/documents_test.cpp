/*
 * Checks read_document_text on plain text, DOCX and ODT, and the writers text_to_html, text_to_rtf
 * and write_text_output on the exact bytes they produce. Packages come from build_zip, which
 * assembles an archive in memory with each part compressed as asked; read_package saves it and
 * reads it back as a document. Writers run through written, which gives them a reserved output in
 * a temporary directory and returns the bytes. Tests that loop over a table reuse one directory
 * and file name, so each case overwrites the input of the one before.
 */
#include "engine/text/documents.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "core/engine/text/written_output.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// ---- zip packages built byte by byte, so that every compression method can be tried -----------

enum class Method : uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93, xz = 95 };

// Write callback for libarchive: client is the string given to archive_write_open. It returns the
// number of bytes taken, and taking them all at once means libarchive has nothing to offer again.
la_ssize_t archive_append(archive*, void* client, const void* buffer, size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// A whole bzip2, xz or zstd stream of `data`, made by libarchive's raw writer.
std::string filter_stream(std::string_view data, int (*add_filter)(archive*)) {
    std::string out;
    archive* a = archive_write_new();
    add_filter(a);
    // The raw format adds no headers of its own, so out holds just the compressed stream, which is
    // what a zip part needs. It takes a single entry, and that must be a regular file.
    archive_write_set_format_raw(a);
    // Without this the last block may be padded with zeros, which would then count as part of the
    // packed data.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, archive_append, nullptr);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
    // Closing flushes what the filter still holds into out, so the string is complete only after
    // this call.
    if (archive_write_close(a) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    archive_write_free(a);
    return out;
}

std::string raw_deflate(std::string_view data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without the zlib header and trailer; zip
    // stores its data in that form.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the largest size the output can have, so one call with Z_FINISH is enough
    // and no loop is needed. The string is cut to the real length afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    // The input pointer of zlib is not const by default, though deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string compress(std::string_view data, Method method) {
    switch (method) {
        case Method::stored:
            return std::string(data);
        case Method::deflate:
            return raw_deflate(data);
        case Method::bzip2:
            return filter_stream(data, archive_write_add_filter_bzip2);
        case Method::zstd:
            return filter_stream(data, archive_write_add_filter_zstd);
        case Method::xz:
            return filter_stream(data, archive_write_add_filter_xz);
    }
    // Reached only by a value outside the enumeration, since each named method returns above.
    return {};
}

// Zip numbers are little-endian: 0x031E is written as the bytes 1E 03.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark of a local
// header.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct ZipPart {
    std::string name;
    std::string data;
    Method method = Method::deflate;
    // Makes build_zip record a wrong checksum while the packed data stays intact.
    bool corrupt_crc = false;
};

// Writes header, name and data of each part into zip and collects the matching directory entries
// in a second string, which is appended after the last part, followed by the end record. Sizes and
// offsets are 32-bit fields and the part count and name lengths 16-bit ones, without the zip64
// extension, so this suits small packages only.
std::string build_zip(const std::vector<ZipPart>& parts) {
    std::string zip, directory;
    for (const auto& part : parts) {
        const std::string packed = compress(part.data, part.method);
        // The checksum covers the data before compression, so it is the same for every method.
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(part.data.data()),
                             static_cast<uInt>(part.data.size()));
        // Flipping one bit is sure to give a different value, and both headers then carry the same
        // wrong one.
        if (part.corrupt_crc)
            crc ^= 1;
        const auto method = static_cast<uint16_t>(part.method);
        // The format version needed to extract, times ten: 20 means 2.0, enough for stored and
        // deflate, and 63 means 6.3 for the other methods.
        const uint16_t version = method == 0 || method == 8 ? 20 : 63;
        // Must be taken before anything of this part is appended, because the directory entry has
        // to point at the start of the local header.
        const auto offset = static_cast<uint32_t>(zip.size());
        // The local header and the directory entry share this run of fields in the same order.
        // Writing both with one function keeps them equal; a difference could make a reader reject
        // the package.
        const auto fields = [&](std::string& out) {
            put16(out, version);
            put16(out, 0);  // flags
            put16(out, method);
            put16(out, 0);       // time
            put16(out, 0x5A21);  // date
            put32(out, crc);
            put32(out, static_cast<uint32_t>(packed.size()));
            put32(out, static_cast<uint32_t>(part.data.size()));
            put16(out, static_cast<uint16_t>(part.name.size()));
            put16(out, 0);  // extra length
        };
        put32(zip, 0x04034b50);
        fields(zip);
        zip += part.name + packed;

        put32(directory, 0x02014b50);
        put16(directory, 0x031E);  // made by Unix
        fields(directory);
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // With Unix as the maker, the upper 16 bits hold the file mode: a regular file with
        // permissions 644.
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += part.name;
    }
    const auto directory_offset = static_cast<uint32_t>(zip.size());
    zip += directory;
    // End record: two disk numbers, the entry count for this disk and in total, size and offset of
    // the directory, and an empty comment.
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint16_t>(parts.size()));
    put16(zip, static_cast<uint16_t>(parts.size()));
    put32(zip, static_cast<uint32_t>(directory.size()));
    put32(zip, directory_offset);
    put16(zip, 0);
    return zip;
}

// The body goes in as it is, without escaping, so cases can pass markup, references and even bytes
// that are not UTF-8.
std::string docx_body(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>" +
           std::string(body) + "</w:body></w:document>";
}

// The extension in name decides which part is read: word/document.xml for docx, content.xml for
// odt.
Result<std::string> read_package(const TempDir& dir, std::string_view name,
                                 const std::vector<ZipPart>& parts) {
    write_file(dir / name, build_zip(parts));
    return read_document_text(dir / name);
}

// ---- plain text ---------------------------------------------------------------------------------

constexpr const char* kEncodingMessage = "This text file must use UTF-8 or UTF-16 encoding.";

// A byte order mark selects the encoding and is not part of the text. Without a mark the bytes
// must be valid UTF-8, so "A\0B\0" passes with its zero bytes kept, while "\xE9\0" fails because
// E9 needs continuation bytes.
TEST(DocumentText, DecodesPlainTextByMark) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;  // nothing: the encoding message
    };
    using namespace std::string_literals;
    // The s suffix keeps zero bytes, at which a plain literal would end. Literals are split before
    // an A so that it isn't taken as a hexadecimal digit. The emoji's bytes 3D D8 00 DE are the
    // little-endian units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const Case cases[] = {
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBFh\xC3\xA9llo\r\n", "h\xC3\xA9llo\r\n"},
        {"  keep\r\nas is \n", "  keep\r\nas is \n"},
        {"\xFF\xFE"
         "A\0B\0"s,
         "AB"},
        {"\xFE\xFF\0A"s, "A"},
        {"\xFF\xFE"
         "A"s,
         ""},  // a last odd byte is ignored
        {"\xFF\xFE\xE9\0\x3D\xD8\x00\xDE"s, "\xC3\xA9\xF0\x9F\x98\x80"},  // é and U+1F600
        {"A\0B\0"s, "A\0B\0"s},                       // no mark, but valid UTF-8
        {"\xE9\0"s, std::nullopt},                    // no mark, not UTF-8
        {"\xFF\xFE\x00\xDC"s, std::nullopt},          // unpaired low surrogate
        {"\xFE\xFF\xD8\x00\x00\x41"s, std::nullopt},  // high surrogate, no low one
        {"caf\xE9 cr\xE8me", std::nullopt},           // Windows-1252
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "in.txt", c.bytes);
        const auto text = read_document_text(dir / "in.txt");
        if (c.text) {
            // PrintToString makes zero and non-ASCII bytes visible in the failure message.
            ASSERT_TRUE(text.ok()) << testing::PrintToString(c.bytes) << text.error();
            EXPECT_EQ(*text, *c.text) << testing::PrintToString(c.bytes);
        } else {
            ASSERT_FALSE(text.ok()) << testing::PrintToString(c.bytes);
            EXPECT_EQ(text.error(), kEncodingMessage);
        }
    }
}

// The message carries the path, the system's own text and the error number, for a missing file as
// well as for a directory.
TEST(DocumentText, ReportsFilesThatCannotBeRead) {
    TempDir dir;
    const auto missing = read_document_text(dir / "gone.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Could not read " + (dir / "gone.txt").string() +
                                   ": No such file or directory (os error 2)");

    std::filesystem::create_directory(dir / "folder.txt");
    const auto folder = read_document_text(dir / "folder.txt");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(),
              "Could not read " + (dir / "folder.txt").string() + ": Is a directory (os error 21)");
}

TEST(DocumentText, AFileLargerThanMemoryIsReportedAsSuch) {
    if (!test::address_space_limit_available())
        GTEST_SKIP() << "the address-space limit cannot be set here";
    // The limit is set for a child process, so the test program itself keeps its memory. The file
    // is 1 GiB and the limit 512 MiB, so the content can't fit. What the lambda returns arrives as
    // outcome.output.
    const auto outcome = test::run_limited(
        [] {
            TempDir dir;
            // Sparse: a gigabyte that takes no disk space.
            const auto path = dir / "huge.txt";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // The extended file reads as zero bytes, which are valid UTF-8, so the encoding can't
            // be what fails.
            const bool made = fd >= 0 && ::ftruncate(fd, off_t{1} << 30) == 0;
            ::close(fd);
            if (!made)
                return std::string("could not make the file");
            const auto text = read_document_text(path);
            return text ? std::string("read") : text.error();
        },
        test::ChildLimits{rlim_t{512} << 20, std::chrono::seconds(30)});
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    // The temporary directory is made inside the child, so its name is unknown here and only both
    // ends of the message can be compared.
    EXPECT_TRUE(outcome.output.starts_with("Could not finish ") &&
                outcome.output.ends_with("/huge.txt: there is not enough memory."))
        << outcome.output;
}

// ---- DOCX and ODT -------------------------------------------------------------------------------

TEST(DocumentText, DocxParagraphsBreaksAndReferences) {
    struct Case {
        const char* body;
        const char* text;
    };
    // An empty <w:p></w:p> adds a newline that a self-closing <w:p/> does not. <w:br/> becomes a
    // newline and <w:tab/> nothing, so "b  c" and "d" meet. References are decoded once: &amp;lt;
    // gives &lt; and not a bare bracket. &apos; and &#169; stay as written, while &#39; is
    // decoded. Deleted text is part of the result.
    const Case cases[] = {
        {"<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>",
         "Hello\n\nWorld"},
        {"<w:p><w:t>Hello</w:t></w:p><w:p></w:p><w:p><w:t>World</w:t></w:p>", "Hello\n\n\nWorld"},
        {"<w:p><w:t>Hello</w:t></w:p><w:p/><w:p><w:t>World</w:t></w:p>", "Hello\n\nWorld"},
        {"<w:p w:rsidR=\"00A1\"><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:t>a</w:t><w:br/>"
         "<w:t xml:space=\"preserve\">b  c</w:t><w:tab/><w:t>d</w:t></w:p>",
         "a\nb  cd"},
        {"<w:p><w:t>&amp;lt; &apos;x&#39; &quot;q&quot; &gt; &#169;</w:t></w:p>",
         "&lt; &apos;x' \"q\" > &#169;"},
        {"<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:t>kept</w:t></w:p>",
         "gonekept"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto text = read_package(dir, "doc.docx", {{"word/document.xml", docx_body(c.body)}});
        ASSERT_TRUE(text.ok()) << c.body << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.body;
    }
    // A tag that is still open at the end of the file adds nothing and is no error; the white
    // space around the text before it is removed.
    const auto unclosed = read_package(dir, "doc.docx", {{"word/document.xml", " x <w:p"}});
    ASSERT_TRUE(unclosed.ok()) << unclosed.error();
    EXPECT_EQ(*unclosed, "x");
}

TEST(DocumentText, OdtParagraphsFieldsAndLineBreaks) {
    struct Case {
        const char* body;
        const char* text;
    };
    // Two paragraphs are parted by two newlines, a heading and the paragraph after it by one. The
    // text of a page-number field starts on a new line, and <text:s/> gives no space.
    const Case cases[] = {
        {"<text:p text:style-name=\"P1\">A</text:p><text:p>B</text:p>", "A\n\nB"},
        {"<text:p>Page <text:page-number>1</text:page-number> of 2</text:p>", "Page \n1 of 2"},
        {"<text:p>one<text:line-break/>two<text:s/>three</text:p>", "one\ntwothree"},
        {"<text:h>Title</text:h><text:p>Body</text:p>", "Title\nBody"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string xml = "<office:document-content><office:body><office:text>" +
                                std::string(c.body) +
                                "</office:text></office:body></office:document-content>";
        // The upper-case extension must still select the ODT reader. The mimetype part comes first
        // and uncompressed, as OpenDocument packages have it, so the content is not the first
        // entry.
        const auto text =
            read_package(dir, "doc.ODT",
                         {{"mimetype", "application/vnd.oasis.opendocument.text", Method::stored},
                          {"content.xml", xml}});
        ASSERT_TRUE(text.ok()) << c.body << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.body;
    }
}

TEST(DocumentText, ReadsEveryZipCompressionMethod) {
    // The 2000 spaces give the compressors something to shrink. They lie after the root element
    // and must not show up in the text.
    const std::string xml =
        docx_body("<w:p><w:t>Compressed &amp; read</w:t></w:p>") + std::string(2000, ' ');
    TempDir dir;
    for (const Method method :
         {Method::stored, Method::deflate, Method::bzip2, Method::xz, Method::zstd}) {
        const auto text =
            read_package(dir, "doc.docx",
                         {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml, method}});
        ASSERT_TRUE(text.ok()) << static_cast<int>(method) << ": " << text.error();
        EXPECT_EQ(*text, "Compressed & read") << static_cast<int>(method);
    }
}

TEST(DocumentText, ReportsBrokenPackages) {
    TempDir dir;
    write_file(dir / "plain.docx", "This is not a zip archive at all.");
    const auto not_zip = read_document_text(dir / "plain.docx");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_TRUE(not_zip.error().starts_with("Not a readable docx: ")) << not_zip.error();

    // Each package here holds the other format's part, which shows that the extension and not the
    // content decides what is looked for.
    const auto missing = read_package(dir, "other.docx", {{"content.xml", "<text:p>A</text:p>"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("Missing word/document.xml: ")) << missing.error();

    const auto odt_missing =
        read_package(dir, "other.odt", {{"word/document.xml", docx_body("<w:p/>")}});
    ASSERT_FALSE(odt_missing.ok());
    EXPECT_TRUE(odt_missing.error().starts_with("Missing content.xml: ")) << odt_missing.error();

    // The data unpacks without trouble, so only comparing the checksum can reveal the damage, and
    // it must do so for stored data too.
    for (const Method method : {Method::stored, Method::deflate, Method::zstd}) {
        const auto bad_crc = read_package(dir, "crc.docx",
                                          {{"word/document.xml", docx_body("<w:p/>"), method,
                                            /*corrupt_crc=*/true}});
        ASSERT_FALSE(bad_crc.ok()) << static_cast<int>(method);
        EXPECT_EQ(bad_crc.error(), "Invalid checksum") << static_cast<int>(method);
    }

    // The XML declaration promises UTF-8, but E9 is followed by a bracket instead of a
    // continuation byte. The message differs from the one for plain text files.
    const auto latin1 =
        read_package(dir, "latin.docx", {{"word/document.xml", docx_body("<w:t>caf\xE9</w:t>")}});
    ASSERT_FALSE(latin1.ok());
    EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");
}

// ---- HTML, RTF and plain output
// -------------------------------------------------------------------

// What a writer puts into an output reserved under `name`.
template <class Write>
std::string written(std::string_view name, Write&& write) {
    // The directory goes away on return, so the result is the bytes and not a path.
    TempDir dir;
    const auto output = test::write_reserved(dir.path(), name, write);
    // A fatal ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(output.status.ok()) << output.status.error();
    return output.bytes;
}

// The title is the file name without its extension and goes in as it is, whereas &, < and > are
// escaped in the text; quotes stay, as they need no escape inside <pre>.
TEST(DocumentText, HtmlPageEscapesTextButNotTitle) {
    EXPECT_EQ(written("notes.html",
                      [](const ReservedOutput& output) {
                          return text_to_html("a < b & c > d\nline \"2\"\n", output);
                      }),
              "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<title>notes</title>\n</head>\n<body>\n"
              "<pre>a &lt; b &amp; c &gt; d\nline \"2\"\n</pre>\n</body>\n</html>\n");

    const std::string page = written(
        "Tom & Jerry.html", [](const ReservedOutput& output) { return text_to_html("", output); });
    EXPECT_NE(page.find("<title>Tom & Jerry</title>"), std::string::npos) << page;
}

TEST(DocumentText, RtfEscapesAndParagraphs) {
    struct Case {
        std::string text;
        std::string body;
    };
    const Case cases[] = {
        {"", ""},
        {"a{b}\\c", "a\\{b\\}\\\\c\\par\n"},
        {"\xC3\xA9 \xE2\x82\xAC \xEA\xB0\x80", "\\u233? \\u8364? \\u-21504?\\par\n"},
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?\\par\n"},
        {"A\n", "A\\par\n"},
        {"A\n\n", "A\\par\n\\par\n"},
        {"A\r\nB\r\n", "A\\par\nB\\par\n"},
        {"tab\there\r", "tab\there\r\\par\n"},
    };
    const std::string header =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil Consolas;}}\n";
    for (const auto& c : cases) {
        EXPECT_EQ(
            written("out.rtf",
                    [&](const ReservedOutput& output) { return text_to_rtf(c.text, output); }),
            header + c.body + "}")
            << c.text;
    }
}

TEST(DocumentText, WritesTheTextAndReportsAFailedWrite) {
    // The bytes must come through unchanged, including the carriage return.
    EXPECT_EQ(written("out.txt",
                      [](const ReservedOutput& output) {
                          return write_text_output("caf\xC3\xA9\r\n", output);
                      }),
              "caf\xC3\xA9\r\n");

    TempDir dir;
    const ReservedOutput full = test::full_disk_output(dir.path(), "full.txt");
    const auto failed = write_text_output("x", full);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not write " + (dir / "full.txt").string() +
                                  ": No space left on device (os error 28)");
}

}  // namespace
}  // namespace orbel
