/*
 * Turns the bytes a PDF font shows into UTF-8 text. FontDecoderCache builds one FontDecoder per
 * font, from the font's ToUnicode map and, for a simple font, a table of 256 texts made from its
 * encoding and glyph names. CMapScanner splits the map's program into tokens, and
 * ToUnicodeMap::parse stores them as spans of codes. To decode, the bytes are cut into codes by
 * the map's code ranges or a default length; each code is looked up in the map first and the table
 * second, and one found in neither adds nothing.
 */
#include "engine/pdf/font_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <unordered_map>

#include <qpdf/Buffer.hh>
#include <qpdf/QUtil.hh>

#include "domain/path_text.hpp"
#include "engine/pdf/stream_data.hpp"

namespace orbel {

namespace {

std::string utf8_of(uint32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// UTF-16BE units to UTF-8, pairing surrogates.
std::string utf16be_to_utf8(std::string_view bytes) {
    std::string out;
    // Stops at the last whole unit, so an odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = (static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low =
                (static_cast<uint8_t>(bytes[i + 2]) << 8) | static_cast<uint8_t>(bytes[i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                // Passes over the low half; the loop's own step passes over the high one.
                i += 2;
            }
        }
        // Half of a pair without its partner is handed on as it stands.
        append_utf8(out, unit);
    }
    return out;
}

// 12 34 gives 0x1234 and no bytes give 0. Only four bytes fit; with more, the leading ones are
// shifted out.
uint32_t big_endian_code(std::string_view bytes) {
    uint32_t code = 0;
    for (const char c : bytes)
        code = (code << 8) | static_cast<uint8_t>(c);
    return code;
}

// --- Glyph names ---------------------------------------------------------------------------

const char* const kAsciiNames[95] = {"space",       "exclam",
                                     "quotedbl",    "numbersign",
                                     "dollar",      "percent",
                                     "ampersand",   "quotesingle",
                                     "parenleft",   "parenright",
                                     "asterisk",    "plus",
                                     "comma",       "hyphen",
                                     "period",      "slash",
                                     "zero",        "one",
                                     "two",         "three",
                                     "four",        "five",
                                     "six",         "seven",
                                     "eight",       "nine",
                                     "colon",       "semicolon",
                                     "less",        "equal",
                                     "greater",     "question",
                                     "at",          "A",
                                     "B",           "C",
                                     "D",           "E",
                                     "F",           "G",
                                     "H",           "I",
                                     "J",           "K",
                                     "L",           "M",
                                     "N",           "O",
                                     "P",           "Q",
                                     "R",           "S",
                                     "T",           "U",
                                     "V",           "W",
                                     "X",           "Y",
                                     "Z",           "bracketleft",
                                     "backslash",   "bracketright",
                                     "asciicircum", "underscore",
                                     "grave",       "a",
                                     "b",           "c",
                                     "d",           "e",
                                     "f",           "g",
                                     "h",           "i",
                                     "j",           "k",
                                     "l",           "m",
                                     "n",           "o",
                                     "p",           "q",
                                     "r",           "s",
                                     "t",           "u",
                                     "v",           "w",
                                     "x",           "y",
                                     "z",           "braceleft",
                                     "bar",         "braceright",
                                     "asciitilde"};

const char* const kLatin1Names[96] = {"nbspace",
                                      "exclamdown",
                                      "cent",
                                      "sterling",
                                      "currency",
                                      "yen",
                                      "brokenbar",
                                      "section",
                                      "dieresis",
                                      "copyright",
                                      "ordfeminine",
                                      "guillemotleft",
                                      "logicalnot",
                                      "sfthyphen",
                                      "registered",
                                      "macron",
                                      "degree",
                                      "plusminus",
                                      "twosuperior",
                                      "threesuperior",
                                      "acute",
                                      "mu",
                                      "paragraph",
                                      "periodcentered",
                                      "cedilla",
                                      "onesuperior",
                                      "ordmasculine",
                                      "guillemotright",
                                      "onequarter",
                                      "onehalf",
                                      "threequarters",
                                      "questiondown",
                                      "Agrave",
                                      "Aacute",
                                      "Acircumflex",
                                      "Atilde",
                                      "Adieresis",
                                      "Aring",
                                      "AE",
                                      "Ccedilla",
                                      "Egrave",
                                      "Eacute",
                                      "Ecircumflex",
                                      "Edieresis",
                                      "Igrave",
                                      "Iacute",
                                      "Icircumflex",
                                      "Idieresis",
                                      "Eth",
                                      "Ntilde",
                                      "Ograve",
                                      "Oacute",
                                      "Ocircumflex",
                                      "Otilde",
                                      "Odieresis",
                                      "multiply",
                                      "Oslash",
                                      "Ugrave",
                                      "Uacute",
                                      "Ucircumflex",
                                      "Udieresis",
                                      "Yacute",
                                      "Thorn",
                                      "germandbls",
                                      "agrave",
                                      "aacute",
                                      "acircumflex",
                                      "atilde",
                                      "adieresis",
                                      "aring",
                                      "ae",
                                      "ccedilla",
                                      "egrave",
                                      "eacute",
                                      "ecircumflex",
                                      "edieresis",
                                      "igrave",
                                      "iacute",
                                      "icircumflex",
                                      "idieresis",
                                      "eth",
                                      "ntilde",
                                      "ograve",
                                      "oacute",
                                      "ocircumflex",
                                      "otilde",
                                      "odieresis",
                                      "divide",
                                      "oslash",
                                      "ugrave",
                                      "uacute",
                                      "ucircumflex",
                                      "udieresis",
                                      "yacute",
                                      "thorn",
                                      "ydieresis"};

struct NamedGlyph {
    const char* name;
    uint32_t code_point;
};

// Names whose characters lie outside the two runs above, and second names for characters inside
// them, such as "softhyphen".
const NamedGlyph kOtherNames[] = {
    {"Euro", 0x20AC},
    {"quotesinglbase", 0x201A},
    {"florin", 0x0192},
    {"quotedblbase", 0x201E},
    {"ellipsis", 0x2026},
    {"dagger", 0x2020},
    {"daggerdbl", 0x2021},
    {"circumflex", 0x02C6},
    {"perthousand", 0x2030},
    {"Scaron", 0x0160},
    {"guilsinglleft", 0x2039},
    {"OE", 0x0152},
    {"Zcaron", 0x017D},
    {"quoteleft", 0x2018},
    {"quoteright", 0x2019},
    {"quotedblleft", 0x201C},
    {"quotedblright", 0x201D},
    {"bullet", 0x2022},
    {"endash", 0x2013},
    {"emdash", 0x2014},
    {"tilde", 0x02DC},
    {"trademark", 0x2122},
    {"scaron", 0x0161},
    {"guilsinglright", 0x203A},
    {"oe", 0x0153},
    {"zcaron", 0x017E},
    {"Ydieresis", 0x0178},
    {"fraction", 0x2044},
    {"fi", 0xFB01},
    {"fl", 0xFB02},
    {"dotlessi", 0x0131},
    {"Lslash", 0x0141},
    {"lslash", 0x0142},
    {"breve", 0x02D8},
    {"dotaccent", 0x02D9},
    {"ring", 0x02DA},
    {"hungarumlaut", 0x02DD},
    {"ogonek", 0x02DB},
    {"caron", 0x02C7},
    {"minus", 0x2212},
    {"nonbreakingspace", 0x00A0},
    {"softhyphen", 0x00AD},
    {"ff", 0xFB00},
    {"ffi", 0xFB03},
    {"ffl", 0xFB04},
};

// Built on the first call and shared from then on. The keys are views of string literals, which
// live as long as the program.
const std::unordered_map<std::string_view, uint32_t>& glyph_names() {
    static const auto table = [] {
        std::unordered_map<std::string_view, uint32_t> names;
        for (uint32_t i = 0; i < 95; ++i)
            names.emplace(kAsciiNames[i], 0x20 + i);
        for (uint32_t i = 0; i < 96; ++i)
            names.emplace(kLatin1Names[i], 0xA0 + i);
        for (const auto& glyph : kOtherNames)
            names.emplace(glyph.name, glyph.code_point);
        return names;
    }();
    return table;
}

std::optional<uint32_t> parse_hex(std::string_view digits) {
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops quietly at the first character that is no digit, so the end is checked as
    // well: "12G4" is refused whole. An empty text or a value above 32 bits is an error already.
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The table is asked first, so the spelled-out forms are tried only for names it lacks. A name
// that fits nothing gives an empty text.
std::string single_glyph_text(std::string_view name) {
    if (const auto it = glyph_names().find(name); it != glyph_names().end())
        return utf8_of(it->second);
    // "uniXXXX…": one or more UTF-16 units of four upper-case hex digits each.
    if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0) {
        // "uni00410042" becomes the bytes 00 41 00 42 and so "AB". The groups are collected before
        // converting so that a surrogate pair spread over two of them is joined.
        std::string units;
        for (size_t i = 3; i < name.size(); i += 4) {
            const auto unit = parse_hex(name.substr(i, 4));
            // One unreadable group makes the whole name unknown.
            if (!unit)
                return {};
            units += static_cast<char>(*unit >> 8);
            units += static_cast<char>(*unit & 0xFF);
        }
        return utf16be_to_utf8(units);
    }
    // "uXXXX" to "uXXXXXX".
    if (name.size() >= 5 && name.size() <= 7 && name.front() == 'u') {
        // "u1F600" gives U+1F600.
        if (const auto cp = parse_hex(name.substr(1)))
            return utf8_of(*cp);
    }
    return {};
}

// --- Simple encodings ----------------------------------------------------------------------

using SimpleTable = std::array<std::string, 256>;

struct StandardUpper {
    uint8_t code;
    uint32_t code_point;
};

// The upper half of the standard Latin text encoding; the rest of that half is undefined.
const StandardUpper kStandardUpper[] = {
    {0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xA4, 0x2044}, {0xA5, 0x00A5}, {0xA6, 0x0192},
    {0xA7, 0x00A7}, {0xA8, 0x00A4}, {0xA9, 0x0027}, {0xAA, 0x201C}, {0xAB, 0x00AB}, {0xAC, 0x2039},
    {0xAD, 0x203A}, {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021},
    {0xB4, 0x00B7}, {0xB6, 0x00B6}, {0xB7, 0x2022}, {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D},
    {0xBB, 0x00BB}, {0xBC, 0x2026}, {0xBD, 0x2030}, {0xBF, 0x00BF}, {0xC1, 0x0060}, {0xC2, 0x00B4},
    {0xC3, 0x02C6}, {0xC4, 0x02DC}, {0xC5, 0x00AF}, {0xC6, 0x02D8}, {0xC7, 0x02D9}, {0xC8, 0x00A8},
    {0xCA, 0x02DA}, {0xCB, 0x00B8}, {0xCD, 0x02DD}, {0xCE, 0x02DB}, {0xCF, 0x02C7}, {0xD0, 0x2014},
    {0xE1, 0x00C6}, {0xE3, 0x00AA}, {0xE8, 0x0141}, {0xE9, 0x00D8}, {0xEA, 0x0152}, {0xEB, 0x00BA},
    {0xF1, 0x00E6}, {0xF5, 0x0131}, {0xF8, 0x0142}, {0xF9, 0x00F8}, {0xFA, 0x0153}, {0xFB, 0x00DF},
};

// Codes without a character stay empty texts. ASCII is filled in first and then corrected at 0x27
// and 0x60, which in this encoding are the curly quotes.
std::shared_ptr<const SimpleTable> standard_table() {
    static const auto table = [] {
        auto t = std::make_shared<SimpleTable>();
        for (uint32_t c = 0x20; c < 0x7F; ++c)
            (*t)[c] = utf8_of(c);
        (*t)[0x27] = utf8_of(0x2019);
        (*t)[0x60] = utf8_of(0x2018);
        for (const auto& entry : kStandardUpper)
            (*t)[entry.code] = utf8_of(entry.code_point);
        // Handed out as const because fonts share this one table.
        return std::shared_ptr<const SimpleTable>(t);
    }();
    return table;
}

// Runs each code through the converter as a one-byte string. Control codes and 0x7F are left
// empty.
template <class Convert>
std::shared_ptr<const SimpleTable> table_from(Convert convert) {
    auto t = std::make_shared<SimpleTable>();
    for (uint32_t c = 0x20; c < 256; ++c) {
        if (c != 0x7F)
            (*t)[c] = convert(std::string(1, static_cast<char>(c)));
    }
    return t;
}

std::shared_ptr<const SimpleTable> win_ansi_table() {
    static const auto table =
        table_from([](const std::string& s) { return QUtil::win_ansi_to_utf8(s); });
    return table;
}

std::shared_ptr<const SimpleTable> mac_roman_table() {
    static const auto table =
        table_from([](const std::string& s) { return QUtil::mac_roman_to_utf8(s); });
    return table;
}

// Any other name, or none, gets the standard encoding.
std::shared_ptr<const SimpleTable> named_table(const std::string& name) {
    if (name == "/WinAnsiEncoding")
        return win_ansi_table();
    if (name == "/MacRomanEncoding")
        return mac_roman_table();
    return standard_table();
}

// The simple encoding of a font: its /Encoding name or dictionary with /Differences.
std::shared_ptr<const SimpleTable> simple_encoding(QPDFObjectHandle font) {
    auto encoding = font.getKey("/Encoding");
    if (encoding.isName())
        return named_table(encoding.getName());
    if (!encoding.isDictionary())
        return standard_table();
    auto base = encoding.getKey("/BaseEncoding");
    auto table = named_table(base.isName() ? base.getName() : std::string());
    auto differences = encoding.getKey("/Differences");
    if (!differences.isArray())
        return table;
    // The base table is shared with other fonts, so the changes go into a copy; without a
    // /Differences array the shared table itself is returned.
    auto changed = std::make_shared<SimpleTable>(*table);
    // Until a number has been read there is no code to assign, and names are passed over.
    int64_t code = -1;
    for (auto& item : differences.getArrayAsVector()) {
        // A number sets the code and the names after it take consecutive ones: [65 /B /C] makes 65
        // "B" and 66 "C".
        if (item.isInteger()) {
            code = item.getIntValue();
        } else if (item.isName() && code >= 0) {
            // getName includes the slash, which is cut off. An unknown glyph name puts an empty
            // text over the base entry, so that code shows nothing. Names for codes from 256 on
            // are counted but not stored.
            if (code < 256)
                (*changed)[static_cast<size_t>(code)] = glyph_name_text(item.getName().substr(1));
            ++code;
        }
    }
    return changed;
}

// --- ToUnicode maps ------------------------------------------------------------------------

// Tokens of a CMap program: hex strings (decoded to bytes), "[", "]", and bare words.
class CMapScanner {
  public:
    // Only a view is kept, so the text must outlive the scanner.
    explicit CMapScanner(std::string_view text) : text_(text) {}

    struct Token {
        enum Kind { End, Hex, Open, Close, Word } kind = End;
        std::string value;
    };

    Token next() {
        // Loops because a comment may be followed by more blanks and further comments.
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '%') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r')
                    ++pos_;
                continue;
            }
            break;
        }
        // Also holds where the position has gone past the end, as hex_string and skip_literal can
        // leave it. Every later call gives End again.
        if (pos_ >= text_.size())
            return {};
        const char c = text_[pos_];
        if (c == '[' || c == ']') {
            ++pos_;
            return {c == '[' ? Token::Open : Token::Close, {}};
        }
        if (c == '<' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '<')
            return hex_string();
        // The contents of a literal string play no part in the map, so a fixed word stands in for
        // it.
        if (c == '(') {
            skip_literal();
            return {Token::Word, "()"};
        }
        // The first character is taken whatever it is, so that every call moves forward and a
        // stray delimiter cannot stall the scan. It also lets "/Name" come out as one word.
        const size_t start = pos_++;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
               std::string_view("[]<>()/%").find(text_[pos_]) == std::string_view::npos)
            ++pos_;
        if (text_[start] == '<' || text_[start] == '>')
            pos_ = start + 1 + (pos_ > start + 1 && text_[start + 1] == text_[start] ? 1 : 0);
        return {Token::Word, std::string(text_.substr(start, pos_ - start))};
    }

  private:
    // Characters other than hex digits are passed over, so "<00 41>" gives the bytes 00 41. A
    // string without its ">" runs to the end of the text.
    Token hex_string() {
        ++pos_;
        std::string digits;
        while (pos_ < text_.size() && text_[pos_] != '>') {
            if (std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                digits += text_[pos_];
            ++pos_;
        }
        ++pos_;
        // A missing last digit counts as zero: "<414>" gives 41 40.
        if (digits.size() % 2 != 0)
            digits += '0';
        std::string bytes;
        // Only hex digits were collected, so parse_hex has a value for each pair here.
        for (size_t i = 0; i < digits.size(); i += 2)
            bytes += static_cast<char>(*parse_hex(digits.substr(i, 2)));
        return {Token::Hex, bytes};
    }

    // Starts on the opening parenthesis, which brings the depth to 1; the string ends when it is
    // back at 0, so balanced pairs inside are part of it.
    void skip_literal() {
        int depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            // The character after a backslash is skipped, so an escaped parenthesis does not
            // count.
            if (c == '\\')
                ++pos_;
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return;
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Adds `offset` to the last UTF-16 unit of a destination, as a bfrange steps through its codes.
std::string stepped_destination(std::string destination, uint32_t offset) {
    // Less than one whole unit leaves nothing to step.
    if (destination.size() < 2)
        return destination;
    const size_t at = destination.size() - 2;
    // 00 41 with offset 2 becomes 00 43. Only the low 16 bits are written back, so a carry never
    // reaches the unit before; of a surrogate pair just the low half moves.
    uint32_t unit = big_endian_code(destination.substr(at)) + offset;
    destination[at] = static_cast<char>((unit >> 8) & 0xFF);
    destination[at + 1] = static_cast<char>(unit & 0xFF);
    return destination;
}

}  // namespace

// "f_i.alt" gives "fi". A name that starts with a period, like ".notdef", is cut to nothing and
// gives an empty text.
std::string glyph_name_text(std::string_view name) {
    // A suffix after a period names a variant of the same glyph; "_" joins ligature parts.
    name = name.substr(0, name.find('.'));
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('_', start);
        // For the last part `end` is npos and the count very large; substr cuts it to what is
        // left.
        out += single_glyph_text(name.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

// The section says how to read the hex strings that gather in `operands`: two make a code space
// range or a bfchar entry, three a bfrange entry, or two and an array. Any word clears them, so an
// incomplete entry cannot mix with the next section. In a bfrange, <0003> <0005> <0041> maps 3, 4
// and 5 to "A", "B" and "C".
ToUnicodeMap ToUnicodeMap::parse(std::string_view cmap) {
    ToUnicodeMap map;
    const auto destination_text = [](const std::string& utf16) -> std::optional<std::string> {
        // A destination over the limit is refused, not cut short.
        if (utf16.size() > kMaxDestinationBytes)
            return std::nullopt;
        return utf16be_to_utf8(utf16);
    };
    CMapScanner scanner(cmap);
    using Token = CMapScanner::Token;
    std::vector<Token> operands;
    // A code's length picks its map in `spans_` and its value must fit 32 bits, so 1 to 4 bytes
    // are accepted.
    const auto usable = [](const std::string& code) { return !code.empty() && code.size() <= 4; };
    enum class Section { None, CodeSpace, Chars, Ranges } section = Section::None;
    for (Token token = scanner.next(); token.kind != Token::End; token = scanner.next()) {
        if (token.kind == Token::Word) {
            const auto& word = token.value;
            if (word == "begincodespacerange")
                section = Section::CodeSpace;
            else if (word == "beginbfchar")
                section = Section::Chars;
            else if (word == "beginbfrange")
                section = Section::Ranges;
            else if (word.starts_with("end"))
                section = Section::None;
            // Numbers come as words too, so the count written before a "begin…" is dropped here as
            // well.
            operands.clear();
            continue;
        }
        if (token.kind == Token::Open) {
            // An array of destinations ends a bfrange entry: one text per code.
            std::vector<std::optional<std::string>> targets;
            // The loop also takes the token that ends it, normally the closing bracket.
            for (token = scanner.next(); token.kind == Token::Hex; token = scanner.next())
                targets.push_back(destination_text(token.value));
            if (section == Section::Ranges && operands.size() == 2 &&
                operands[0].value.size() == operands[1].value.size() && usable(operands[0].value)) {
                const size_t length = operands[0].value.size();
                const uint32_t first = big_endian_code(operands[0].value);
                const uint32_t last = big_endian_code(operands[1].value);
                // `first <= last` is tested first, as the subtraction would wrap for a reversed
                // range. The shorter side decides: codes 1 to 3 with two texts map only 1 and 2,
                // and texts beyond the range are ignored.
                for (size_t i = 0; first <= last && i < targets.size() && i <= last - first; ++i) {
                    const auto code = static_cast<uint32_t>(first + i);
                    // A refused text leaves its code as it was, while the texts after it keep
                    // their own codes.
                    if (targets[i])
                        map.assign(length, code, {code, code, std::move(*targets[i]), false});
                }
            }
            operands.clear();
            continue;
        }
        // What is left here is a stray closing bracket; it is passed over and the operands stay.
        if (token.kind != Token::Hex)
            continue;
        operands.push_back(std::move(token));
        if (section == Section::CodeSpace && operands.size() == 2) {
            // Both ends need the same length because code_length compares them byte by byte.
            if (operands[0].value.size() == operands[1].value.size() && !operands[0].value.empty())
                map.ranges_.push_back({operands[0].value, operands[1].value});
            operands.clear();
        } else if (section == Section::Chars && operands.size() == 2) {
            const auto& code = operands[0].value;
            auto text = destination_text(operands[1].value);
            if (usable(code) && text) {
                const uint32_t value = big_endian_code(code);
                // A single code is a span of one, its text already converted to UTF-8, so it is
                // not stepped.
                map.assign(code.size(), value, {value, value, std::move(*text), false});
            }
            operands.clear();
        } else if (section == Section::Ranges && operands.size() == 3) {
            const auto& low = operands[0].value;
            if (low.size() == operands[1].value.size() && usable(low) &&
                operands[2].value.size() <= kMaxDestinationBytes) {
                const uint32_t first = big_endian_code(low);
                const uint32_t last = big_endian_code(operands[1].value);
                // The range becomes one span that keeps its UTF-16 destination, and the text of
                // each code is worked out in lookup. So <0000> to <FFFF> costs one entry, not
                // 65,536.
                if (first <= last)
                    map.assign(low.size(), first, {last, first, operands[2].value, true});
            }
            operands.clear();
        }
    }
    return map;
}

// Spans of one code length never overlap, and a later entry wins over earlier ones. With 10–20
// stored, assigning 13–15 first splits it into 10–12 and 13–20, then the latter into 13–15 and
// 16–20; the old 13–15 is erased and the new one takes its place.
void ToUnicodeMap::assign(size_t length, uint32_t first, Span span) {
    auto& spans = spans_[length - 1];
    const uint32_t last = span.last;
    // A span that starts before `first` and reaches into it keeps only its part before `first`.
    if (auto after = spans.lower_bound(first); after != spans.begin()) {
        auto before = std::prev(after);
        if (before->second.last >= first) {
            // The copy keeps its `base`, so the texts of a stepped span still count from where the
            // range first began, not from the cut.
            Span tail = before->second;
            // Cannot wrap: this span starts below `first`, so `first` is at least 1.
            before->second.last = first - 1;
            spans.emplace(first, std::move(tail));
        }
    }
    // A span that runs on past `last` keeps only its part after `last`.
    if (last != UINT32_MAX) {
        auto after = spans.upper_bound(last);
        if (after != spans.begin()) {
            auto inside = std::prev(after);
            if (inside->second.last > last) {
                Span rest = inside->second;
                inside->second.last = last;
                spans.emplace(last + 1, std::move(rest));
            }
        }
    }
    // After the two cuts, each span that starts in this stretch also ends in it. They must go
    // before the emplace, which does nothing if the key is taken.
    spans.erase(spans.lower_bound(first),
                last == UINT32_MAX ? spans.end() : spans.upper_bound(last));
    spans.emplace(first, std::move(span));
}

// Shorter codes are tried first, and 0 means that no range fits, on which the caller falls back to
// its default length.
size_t ToUnicodeMap::code_length(std::string_view bytes) const {
    for (size_t length = 1; length <= 4 && length <= bytes.size(); ++length) {
        const auto code = bytes.substr(0, length);
        for (const auto& range : ranges_) {
            if (range.low.size() != length)
                continue;
            bool inside = true;
            // Each byte is held to its own bounds, not the code as one number: with <8140> to
            // <9FFC>, 85 50 is inside but 85 20 is not, as 20 lies below 40.
            for (size_t i = 0; i < length && inside; ++i) {
                const auto byte = static_cast<uint8_t>(code[i]);
                inside = byte >= static_cast<uint8_t>(range.low[i]) &&
                         byte <= static_cast<uint8_t>(range.high[i]);
            }
            if (inside)
                return length;
        }
    }
    return 0;
}

std::optional<std::string> ToUnicodeMap::lookup(size_t length, uint32_t code) const {
    if (length == 0 || length > spans_.size())
        return std::nullopt;
    const auto& spans = spans_[length - 1];
    // One step back from the first span that starts after the code is the last one that starts at
    // or before it. As spans don't overlap, no other can hold the code.
    auto it = spans.upper_bound(code);
    if (it == spans.begin())
        return std::nullopt;
    const Span& span = std::prev(it)->second;
    // The code lies in the gap after that span.
    if (span.last < code)
        return std::nullopt;
    // An unstepped destination is UTF-8 already; a stepped one is still UTF-16 and is converted
    // after the offset is added.
    if (!span.stepped)
        return span.destination;
    return utf16be_to_utf8(stepped_destination(span.destination, code - span.base));
}

// Counts spans, not codes: a range counts once however wide it is, unless later entries have split
// it.
size_t ToUnicodeMap::span_count() const {
    size_t count = 0;
    for (const auto& spans : spans_)
        count += spans.size();
    return count;
}

std::shared_ptr<const ToUnicodeMap> ToUnicodeMaps::map_of(QPDFObjectHandle stream) {
    const auto read = [&] {
        ++maps_read_;
        return std::make_shared<const ToUnicodeMap>(
            ToUnicodeMap::parse(bounded_stream_data(stream, kFontMapLimit)));
    };
    // A direct stream has no object number to be remembered by, so it is read again at each call.
    if (!stream.isIndirect())
        return read();
    // The lookup adds an empty entry, which is filled only after a successful read; if reading
    // throws, the next call tries again.
    auto& map = maps_[stream.getObjGen()];
    if (!map)
        map = read();
    return map;
}

// No decoder means that the font's codes cannot be turned into text. A simple font may have both a
// map and a table, in which case the table fills in for codes the map lacks.
std::optional<FontDecoder> FontDecoder::for_font(QPDFObjectHandle font, ToUnicodeMaps& maps) {
    if (!font.isDictionary())
        return std::nullopt;
    FontDecoder decoder;
    const bool composite = font.getKey("/Subtype").isNameAndEquals("/Type0");
    auto to_unicode = font.getKey("/ToUnicode");
    if (to_unicode.isStream())
        decoder.to_unicode_ = maps.map_of(to_unicode);
    if (composite) {
        // Codes of a composite font have no meaning without its ToUnicode map.
        if (!decoder.to_unicode_)
            return std::nullopt;
        // The length used wherever the map's code ranges don't settle it.
        decoder.default_code_length_ = 2;
    } else {
        decoder.simple_ = simple_encoding(font);
    }
    return decoder;
}

std::string FontDecoder::decode(std::string_view bytes) const {
    std::string out;
    // No text can pass this limit, so the result needs no check.
    decode_into(out, bytes, SIZE_MAX);
    return out;
}

// Appends to `out`, and `limit` applies to its whole size, including what it held before. On
// false, the texts added before the one that did not fit remain.
bool FontDecoder::decode_into(std::string& out, std::string_view bytes, size_t limit) const {
    while (!bytes.empty()) {
        size_t length =
            to_unicode_ && to_unicode_->has_code_ranges() ? to_unicode_->code_length(bytes) : 0;
        // The cut to what is left lets a lone last byte of a two-byte code be read as a one-byte
        // code.
        if (length == 0)
            length = std::min(default_code_length_, bytes.size());
        const uint32_t code = big_endian_code(bytes.substr(0, length));
        const auto text = to_unicode_ ? to_unicode_->lookup(length, code) : std::nullopt;
        // The map's text wins even when it is empty. The table is asked only for one-byte codes,
        // which keeps the index below 256.
        const std::string* shown = text                     ? &*text
                                   : simple_ && length == 1 ? &(*simple_)[code]
                                                            : nullptr;
        if (shown != nullptr) {
            // The inner min keeps the subtraction from wrapping when `out` is already over the
            // limit. With limit 10 and 8 bytes held, 2 are left and a text of 3 is refused.
            if (shown->size() > limit - std::min(limit, out.size()))
                return false;
            out += *shown;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

namespace {

// Fonts without a decoder are remembered too, so they are not tried again. The pointer stays good
// while the cache lives, because a std::map does not move its elements when others are added.
template <class Key>
const FontDecoder* cached_decoder(std::map<Key, std::optional<FontDecoder>>& cache, const Key& key,
                                  QPDFObjectHandle font, ToUnicodeMaps& maps, size_t& fonts_read) {
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Counts the fonts really read; one found in the cache does not raise it.
        ++fonts_read;
        it = cache.emplace(key, FontDecoder::for_font(font, maps)).first;
    }
    return it->second ? &*it->second : nullptr;
}

}  // namespace

// A font that is an object of its own is known by its number, however many pages use it. One
// written in place has none, so `owner` and `place` together must name a single font; reusing a
// pair would return the earlier font's decoder. Null means that the font cannot be decoded.
const FontDecoder* FontDecoderCache::decoder_for(QPDFObjectHandle font, QPDFObjGen owner,
                                                 const std::string& place) {
    if (font.isIndirect())
        return cached_decoder(indirect_, font.getObjGen(), font, maps_, fonts_read_);
    return cached_decoder(inline_, std::pair(owner, place), font, maps_, fonts_read_);
}

}  // namespace orbel
