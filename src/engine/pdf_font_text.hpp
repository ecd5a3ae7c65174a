#pragma once
// Turning the bytes of a shown PDF string into text through its font: the font's ToUnicode map,
// else its simple encoding (standard, WinAnsi, MacRoman, with /Differences).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace orbel {

// A ToUnicode map: code ranges of the font's byte codes, and the text of each code.
class ToUnicodeMap {
  public:
    // Reads the map's text (bfchar, bfrange and codespacerange sections).
    static ToUnicodeMap parse(std::string_view cmap);

    // The length in bytes of the code starting at `bytes`, or 0 when no code range covers it.
    size_t code_length(std::string_view bytes) const;
    const std::string* lookup(size_t length, uint32_t code) const;
    bool has_code_ranges() const { return !ranges_.empty(); }

  private:
    struct Range {
        std::string low;
        std::string high;
    };
    std::vector<Range> ranges_;
    std::map<std::pair<size_t, uint32_t>, std::string> text_;
};

// Text of one glyph name ("A", "eacute", "uni20AC", "f_i"); empty when unknown.
std::string glyph_name_text(std::string_view name);

class FontDecoder {
  public:
    // The decoder of a font dictionary; nothing when no encoding of the font is known. Throws the
    // library's exception when the font's encoding cannot be read.
    static std::optional<FontDecoder> for_font(QPDFObjectHandle font);

    std::string decode(std::string_view bytes) const;

  private:
    using SimpleTable = std::array<std::string, 256>;
    std::shared_ptr<const ToUnicodeMap> to_unicode_;
    std::shared_ptr<const SimpleTable> simple_;
    size_t default_code_length_ = 1;
};

}  // namespace orbel
