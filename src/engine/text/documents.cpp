/*
 * Turns a file into UTF-8 text, and writes text out as plain text, HTML or RTF. read_document_text
 * loads the whole file and picks the way by its lowercased extension: "docx" and "odt" go through
 * package_text, whatever else is decoded as plain text. package_text pulls one XML part out of the
 * zip, strips its tags, decodes references, shortens blank runs and trims, in that order. The
 * three writers push their output through a TextFileWriter as they go and return what its finish()
 * reports, so finish() has to be the last call.
 */
#include "engine/text/documents.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "domain/catalogue.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/inflate_limit.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/read_whole_file.hpp"
#include "engine/files/text_writer.hpp"

namespace orbel {
namespace {

// Also the answer for a file with a UTF-16 mark whose surrogates do not pair up.
constexpr std::string_view kEncodingMessage = "This text file must use UTF-8 or UTF-16 encoding.";

// ---- plain text --------------------------------------------------------------------------------

// Decodes 16-bit units taken in pairs of bytes (a last odd byte is ignored); nothing when a
// surrogate is unpaired.
std::optional<std::string> decode_utf16_units(std::string_view bytes, bool little_endian) {
    std::string text;
    // A first estimate only: ASCII needs half of it, while a unit from U+0800 up turns two bytes
    // into three and may make the string grow.
    text.reserve(bytes.size());
    const size_t count = bytes.size() / 2;
    // Little-endian 41 00 and big-endian 00 41 both give 0x0041. The casts to uint8_t keep bytes
    // from 0x80 up from being widened as negative numbers.
    const auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<uint8_t>(bytes[2 * i]);
        const auto b = static_cast<uint8_t>(bytes[2 * i + 1]);
        return little_endian ? (a | (b << 8)) : ((a << 8) | b);
    };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = unit(i);
        // A low surrogate met here has no high one before it, since a proper pair is consumed
        // whole below.
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= count)
                return std::nullopt;
            const uint32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low half, which the next round would otherwise reject as unpaired.
            ++i;
            continue;
        }
        append_utf8(text, u);
    }
    return text;
}

// Takes the file's bytes over, so valid UTF-8 becomes the text without a second copy.
Result<std::string> decode_plain_text(std::string bytes) {
    const size_t mark_size = std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // UTF-8 can be tried before UTF-16 because the bytes FF and FE never occur in valid UTF-8, so
    // a file with a UTF-16 mark cannot pass here. The UTF-8 mark is cut off only once the rest has
    // proved valid.
    if (is_valid_utf8(std::string_view(bytes).substr(mark_size))) {
        bytes.erase(0, mark_size);
        return bytes;
    }
    const std::string_view mark = std::string_view(bytes).substr(0, 2);
    if (mark == "\xFF\xFE" || mark == "\xFE\xFF") {
        // Decoding starts after the two mark bytes, so the mark does not end up in the text. FF FE
        // means little-endian, FE FF big-endian.
        if (auto decoded =
                decode_utf16_units(std::string_view(bytes).substr(2), mark == "\xFF\xFE"))
            return std::move(*decoded);
    }
    return fail(std::string(kEncodingMessage));
}

// ---- DOCX and ODT packages ---------------------------------------------------------------------

enum class Package { docx, odt };

// Frees the libarchive reader on every way out of read_package_part, early returns included.
struct ArchiveReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

std::string archive_error(archive* a) {
    // libarchive returns null when it has recorded no message, and a std::string must not be built
    // from null.
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// The entry's whole contents, or nothing once they pass `bound` bytes; the reader's own text on
// failure, with a checksum mismatch worded plainly.
Result<std::optional<std::string>> read_entry_data(archive* a, uint64_t bound) {
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        // Returns the number of bytes read, 0 at the end of the entry and a negative code on
        // failure; a short read is not the end.
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0)
            return std::optional(std::move(data));
        if (n < 0) {
            const std::string error = archive_error(a);
            if (error.find("CRC") != std::string::npos)
                return fail("Invalid checksum");
            return fail(error);
        }
        // Written as a subtraction so that no sum can overflow; it cannot wrap either, because
        // data never grows past the bound. With a bound of 100 and 90 bytes held, 10 more are
        // taken and 11 are not. Checking before the append keeps the excess out of data.
        if (static_cast<uint64_t>(n) > bound - data.size())
            return std::optional<std::string>();
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Finds `part` in the zip held by `bytes` and reads it as UTF-8. The part may inflate only as far
// as a real document's does; the whole package's size stands for its compressed size.
Result<std::string> read_package_part(std::string_view bytes, std::string_view extension,
                                      std::string_view part) {
    const auto unreadable_because = [&](const std::string& cause) {
        return fail("Not a readable " + std::string(extension) + ": " + cause);
    };
    const auto unreadable = [&](archive* a) { return unreadable_because(archive_error(a)); };
    constexpr InflateLimit limit{};
    // libarchive reads straight from the caller's bytes without copying them, so they must stay in
    // place for as long as the reader lives.
    ArchiveReader reader(archive_read_new());
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return unreadable(a);
    for (;;) {
        archive_entry* entry = nullptr;
        // Moving to the next header skips whatever was left unread of the entry before, so entries
        // with other names are never gathered in memory.
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            return fail("Missing " + std::string(part) + ": file not found in archive");
        // A warning still leaves a usable entry, so only the codes below ARCHIVE_WARN, failed and
        // fatal, end the search.
        if (status < ARCHIVE_WARN)
            return unreadable(a);
        const char* name = archive_entry_pathname_utf8(entry);
        // The UTF-8 form is null when the stored name cannot be converted; the name as stored is
        // then compared instead.
        if (name == nullptr)
            name = archive_entry_pathname(entry);
        // The match is exact, including case, and the first entry with the name is the one used.
        if (name == nullptr || part != name)
            continue;
        auto data = read_entry_data(a, limit.allowed(bytes.size()));
        if (!data)
            return data.failure();
        // Two layers to tell apart: a failed Result means the data could not be read, an empty
        // optional inside a good one means it passed the bound.
        if (!*data)
            return unreadable_because(std::string(part) + " " + limit.excess_text(bytes.size()));
        if (!is_valid_utf8(**data))
            return fail("stream did not contain valid UTF-8");
        return std::move(**data);
    }
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool tag_breaks_line(Package package, std::string_view tag) {
    // The space in "<w:p " keeps "<w:pPr>" and its like from counting. Opening and closing tags
    // each give a line feed, so paragraphs A and B become "\nA\n\nB\n", and the outer line feeds
    // go when package_text trims.
    if (package == Package::docx)
        return starts_with(tag, "<w:p ") || tag == "<w:p>" || tag == "</w:p>" ||
               starts_with(tag, "<w:br");
    return starts_with(tag, "<text:p") || tag == "</text:p>" ||
           starts_with(tag, "<text:line-break");
}

// Drops every tag, keeping the text between tags and a line feed for each paragraph or break.
std::string strip_tags(Package package, std::string_view xml) {
    std::string out;
    out.reserve(xml.size() / 2);
    size_t pos = 0;
    for (;;) {
        const size_t open = xml.find('<', pos);
        if (open == std::string_view::npos) {
            out.append(xml.substr(pos));
            return out;
        }
        out.append(xml.substr(pos, open - pos));
        const size_t close = xml.find('>', open);
        // A tag that is never closed runs to the end of the XML and is dropped; the next round
        // then finds no tag, appends nothing and returns.
        const size_t end = close == std::string_view::npos ? xml.size() : close + 1;
        if (tag_breaks_line(package, xml.substr(open, end - open)))
            out += '\n';
        pos = end;
    }
}

// Decodes the five references XML writers emit for text, each once, left to right. The text only
// shrinks, so it is rewritten where it stands.
void decode_references(std::string& text) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''},
    };
    // A view of the same buffer that is being written. This works because out never overtakes i,
    // so unread characters are still intact, and because the string is resized only after the
    // loop. A decoded "&" is not looked at again: "&amp;lt;" becomes "&lt;", not "<".
    const std::string_view in = text;
    size_t out = 0;
    for (size_t i = 0; i < in.size();) {
        bool decoded = false;
        if (in[i] == '&') {
            for (const auto& [reference, character] : kReferences) {
                if (starts_with(in.substr(i), reference)) {
                    text[out++] = character;
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
        }
        // An ampersand that starts none of the five, as in "&#233;", is kept as written.
        if (!decoded)
            text[out++] = in[i++];
    }
    text.resize(out);
}

// Replaces every run of three line feeds by two, over non-overlapping runs, in place.
void shorten_line_feed_runs(std::string& text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        // Three line feeds become two, four become three and seven become five, as the scan goes
        // on after each replaced run. Near the end compare sees fewer than three characters and
        // does not match.
        if (text.compare(i, 3, "\n\n\n") == 0) {
            text[out++] = '\n';
            text[out++] = '\n';
            i += 3;
        } else {
            text[out++] = text[i++];
        }
    }
    text.resize(out);
}

// Tags must go before references are decoded: in "a &lt;b&gt; c" the decoded "<b>" is text, and
// stripping afterwards would delete it.
Result<std::string> package_text(std::string_view bytes, Package package,
                                 std::string_view extension) {
    const std::string_view part = package == Package::docx ? "word/document.xml" : "content.xml";
    std::string text;
    {
        // The inner block releases the XML, which can be far larger than its text, before the
        // later steps run.
        auto xml = read_package_part(bytes, extension, part);
        if (!xml)
            return xml.failure();
        text = strip_tags(package, *xml);
    }
    decode_references(text);
    shorten_line_feed_runs(text);
    const std::string_view trimmed = trim_unicode(text);
    // Trimming takes only from the ends, so an equal size means nothing was removed and the string
    // can be returned without a copy. Otherwise the view points into the local text and has to be
    // copied out.
    if (trimmed.size() == text.size())
        return text;
    return std::string(trimmed);
}

// ---- RTF ---------------------------------------------------------------------------------------

// Decodes one scalar value at `i`, advancing it; invalid bytes read as U+FFFD.
uint32_t next_scalar(std::string_view s, size_t& i) {
    // The caller must make sure that `i` is inside `s`; at least one byte is consumed per call, so
    // its loop always ends.
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The length is only what the first byte promises. A stray continuation byte also gets 2 here
    // and is then refused by the validity check.
    const size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + length <= s.size() && is_valid_utf8(s.substr(i, length))) {
        // The mask removes the length bits of the first byte, and each further byte adds six: E2
        // 82 AC gives 0x2, 0x82, then 0x20AC.
        uint32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        i += length;
        return cp;
    }
    // Only one byte is skipped, so a good character right after a bad byte is still read.
    ++i;
    return 0xFFFD;
}

void write_rtf_unit(TextFileWriter& out, uint32_t unit) {
    const int value = unit > 32767 ? static_cast<int>(unit) - 65536 : static_cast<int>(unit);
    out.write("\\u" + std::to_string(value) + "?");
}

void write_rtf_line(TextFileWriter& out, std::string_view line) {
    for (size_t i = 0; i < line.size();) {
        const uint32_t cp = next_scalar(line, i);
        // These three are RTF syntax and would start a control word or unbalance the groups if
        // left bare.
        if (cp == '\\' || cp == '{' || cp == '}') {
            out.put('\\');
            out.put(static_cast<char>(cp));
        } else if (cp < 0x80) {
            out.put(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            write_rtf_unit(out, cp);
        } else {
            write_rtf_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            write_rtf_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    out.write("\\par\n");
}

// Writes the text with "&", "<" and ">" escaped; nothing else is.
void write_html_escaped(TextFileWriter& out, std::string_view text) {
    // Going byte by byte is enough, as these ASCII characters never occur inside a longer UTF-8
    // sequence.
    for (const char c : text) {
        if (c == '&')
            out.write("&amp;");
        else if (c == '<')
            out.write("&lt;");
        else if (c == '>')
            out.write("&gt;");
        else
            out.put(c);
    }
}

}  // namespace

Result<std::string> read_document_text(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        // A file larger than the memory this process may take says so like any step that ran out.
        if (bytes.error() == os_error_text(ENOMEM))
            return fail(not_enough_memory(path));
        return fail("Could not read " + path_to_text(path) + ": " + bytes.error());
    }
    const std::string extension = lowercase_extension(path);
    if (extension == "docx")
        return package_text(*bytes, Package::docx, extension);
    if (extension == "odt")
        return package_text(*bytes, Package::odt, extension);
    // Handing the bytes over by move lets valid UTF-8 come back in the same buffer.
    return decode_plain_text(std::move(*bytes));
}

// The page and the document are written as they are made: escaping can multiply the text several
// times over, and none of it needs to be held.
Status text_to_html(std::string_view text, const ReservedOutput& output) {
    TextFileWriter page(output);
    page.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    page.write(lossy_utf8(output.path().stem().native()));
    page.write("</title>\n</head>\n<body>\n<pre>");
    write_html_escaped(page, text);
    page.write("</pre>\n</body>\n</html>\n");
    return page.finish();
}

Status text_to_rtf(std::string_view text, const ReservedOutput& output) {
    TextFileWriter document(output);
    // The brace opened first here encloses the whole document and is closed after the last line.
    document.write(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil Consolas;}}\n");
    size_t pos = 0;
    // A final line feed does not start another line: "a\n" gives one paragraph, "a\n\nb" gives
    // three, and an empty text none.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(pos);
            end = text.size();
        } else {
            line = text.substr(pos, end - pos);
            // Of a CRLF ending the line feed is already cut off, so the carriage return is removed
            // here.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++end;
        }
        write_rtf_line(document, line);
        pos = end;
    }
    document.put('}');
    return document.finish();
}

Status write_text_output(std::string_view text, const ReservedOutput& output) {
    TextFileWriter file(output);
    file.write(text);
    return file.finish();
}

}  // namespace orbel
