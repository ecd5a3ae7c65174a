#include "engine/text/documents.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/whole_file.hpp"

namespace orbel {
namespace {

constexpr std::string_view kEncodingMessage = "This text file must use UTF-8 or UTF-16 encoding.";

// ---- plain text --------------------------------------------------------------------------------

// Decodes 16-bit units taken in pairs of bytes (a last odd byte is ignored); nothing when a
// surrogate is unpaired.
std::optional<std::string> decode_utf16_units(std::string_view bytes, bool little_endian) {
    std::string text;
    text.reserve(bytes.size());
    const size_t count = bytes.size() / 2;
    const auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<uint8_t>(bytes[2 * i]);
        const auto b = static_cast<uint8_t>(bytes[2 * i + 1]);
        return little_endian ? (a | (b << 8)) : ((a << 8) | b);
    };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= count)
                return std::nullopt;
            const uint32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            append_utf8(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
            continue;
        }
        append_utf8(text, u);
    }
    return text;
}

Result<std::string> decode_plain_text(std::string_view bytes) {
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    if (is_valid_utf8(text))
        return std::string(text);
    const std::string_view mark = bytes.substr(0, 2);
    if (mark == "\xFF\xFE" || mark == "\xFE\xFF") {
        if (auto decoded = decode_utf16_units(bytes.substr(2), mark == "\xFF\xFE"))
            return std::move(*decoded);
    }
    return fail(std::string(kEncodingMessage));
}

// ---- DOCX and ODT packages ---------------------------------------------------------------------

enum class Package { docx, odt };

struct ArchiveReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// The entry's whole contents; the reader's own text on failure, with a checksum mismatch worded
// plainly.
Result<std::string> read_entry_data(archive* a) {
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0)
            return data;
        if (n < 0) {
            const std::string error = archive_error(a);
            if (error.find("CRC") != std::string::npos)
                return fail("Invalid checksum");
            return fail(error);
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Finds `part` in the zip held by `bytes` and reads it as UTF-8.
Result<std::string> read_package_part(std::string_view bytes, std::string_view extension,
                                      std::string_view part) {
    const auto unreadable = [&](archive* a) {
        return fail("Not a readable " + std::string(extension) + ": " + archive_error(a));
    };
    ArchiveReader reader(archive_read_new());
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return unreadable(a);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            return fail("Missing " + std::string(part) + ": file not found in archive");
        if (status < ARCHIVE_WARN)
            return unreadable(a);
        const char* name = archive_entry_pathname_utf8(entry);
        if (name == nullptr)
            name = archive_entry_pathname(entry);
        if (name == nullptr || part != name)
            continue;
        auto data = read_entry_data(a);
        if (!data)
            return data.failure();
        if (!is_valid_utf8(*data))
            return fail("stream did not contain valid UTF-8");
        return data;
    }
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool tag_breaks_line(Package package, std::string_view tag) {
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
        const size_t end = close == std::string_view::npos ? xml.size() : close + 1;
        if (tag_breaks_line(package, xml.substr(open, end - open)))
            out += '\n';
        pos = end;
    }
}

// Decodes the five references XML writers emit for text, each once, left to right.
std::string decode_references(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''},
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [reference, character] : kReferences) {
                if (starts_with(text.substr(i), reference)) {
                    out += character;
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out += text[i++];
    }
    return out;
}

// Replaces non-overlapping occurrences of `from`, scanning once.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

Result<std::string> package_text(std::string_view bytes, Package package,
                                 std::string_view extension) {
    const std::string_view part = package == Package::docx ? "word/document.xml" : "content.xml";
    auto xml = read_package_part(bytes, extension, part);
    if (!xml)
        return xml.failure();
    const std::string text =
        replace_all(decode_references(strip_tags(package, *xml)), "\n\n\n", "\n\n");
    return std::string(trim_unicode(text));
}

// ---- RTF ---------------------------------------------------------------------------------------

// Decodes one scalar value at `i`, advancing it; invalid bytes read as U+FFFD.
uint32_t next_scalar(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + length <= s.size() && is_valid_utf8(s.substr(i, length))) {
        uint32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        i += length;
        return cp;
    }
    ++i;
    return 0xFFFD;
}

void append_rtf_unit(std::string& out, uint32_t unit) {
    const int value = unit > 32767 ? static_cast<int>(unit) - 65536 : static_cast<int>(unit);
    out += "\\u" + std::to_string(value) + "?";
}

void append_rtf_line(std::string& out, std::string_view line) {
    for (size_t i = 0; i < line.size();) {
        const uint32_t cp = next_scalar(line, i);
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            append_rtf_unit(out, cp);
        } else {
            append_rtf_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            append_rtf_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    out += "\\par\n";
}

}  // namespace

Result<std::string> read_document_text(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail("Could not read " + path_to_text(path) + ": " + bytes.error());
    const std::string extension = lowercase_extension(path);
    if (extension == "docx")
        return package_text(*bytes, Package::docx, extension);
    if (extension == "odt")
        return package_text(*bytes, Package::odt, extension);
    return decode_plain_text(*bytes);
}

Status text_to_html(std::string_view text, const std::filesystem::path& output) {
    const std::string escaped =
        replace_all(replace_all(replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
    const std::string title = lossy_utf8(output.stem().native());
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    page += title;
    page += "</title>\n</head>\n<body>\n<pre>";
    page += escaped;
    page += "</pre>\n</body>\n</html>\n";
    return write_text_output(page, output);
}

Status text_to_rtf(std::string_view text, const std::filesystem::path& output) {
    std::string document =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil Consolas;}}\n";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(pos);
            end = text.size();
        } else {
            line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++end;
        }
        append_rtf_line(document, line);
        pos = end;
    }
    document += "}";
    return write_text_output(document, output);
}

Status write_text_output(std::string_view text, const std::filesystem::path& path) {
    if (auto written = write_whole_file(path, text); !written)
        return fail("Could not write " + path_to_text(path) + ": " + written.error());
    return {};
}

}  // namespace orbel
