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

// A ToUnicode map: code ranges of the font's byte codes, and the text of each code. A bfrange is
// kept as one span and resolved when a code is looked up, so a map costs memory by the length of
// its text, not by the number of codes its ranges cover.
class ToUnicodeMap {
  public:
    // The longest destination a map may give one code, in bytes of UTF-16BE: what the PDF format
    // allows. A longer one is left unmapped, so that a code cannot multiply the text it shows.
    static constexpr size_t kMaxDestinationBytes = 512;

    // Reads the map's text (bfchar, bfrange and codespacerange sections). Where entries overlap,
    // the later one wins.
    static ToUnicodeMap parse(std::string_view cmap);

    // The length in bytes of the code starting at `bytes`, or 0 when no code range covers it.
    size_t code_length(std::string_view bytes) const;
    // The text of a code of `length` bytes; nothing when the map does not name that code.
    std::optional<std::string> lookup(size_t length, uint32_t code) const;
    bool has_code_ranges() const { return !ranges_.empty(); }
    // How many spans the map holds: its size, whatever the ranges cover.
    size_t span_count() const;

  private:
    struct Range {
        std::string low;
        std::string high;
    };
    // Codes from the span's key to `last`. A stepped span holds a UTF-16BE destination whose last
    // unit grows with the code's distance from `base`; any other span holds one text for its codes.
    struct Span {
        uint32_t last = 0;
        uint32_t base = 0;
        std::string destination;
        bool stepped = false;
    };
    // Maps `first`..`span.last` to `span`, cutting back the spans it overlaps.
    void assign(size_t length, uint32_t first, Span span);

    std::vector<Range> ranges_;
    // Disjoint spans by code length (1 to 4 bytes), keyed by their first code.
    std::array<std::map<uint32_t, Span>, 4> spans_;
};

// Text of one glyph name ("A", "eacute", "uni20AC", "f_i"); empty when unknown.
std::string glyph_name_text(std::string_view name);

// The ToUnicode maps of one document, each parsed once by the identity of its stream, however
// many fonts share it (fonts given inline on every page often do).
class ToUnicodeMaps {
  public:
    // The map of a ToUnicode stream. Throws when the stream cannot be decoded or inflates past
    // what a real map holds.
    std::shared_ptr<const ToUnicodeMap> map_of(QPDFObjectHandle stream);
    size_t maps_read() const { return maps_read_; }

  private:
    std::map<QPDFObjGen, std::shared_ptr<const ToUnicodeMap>> maps_;
    size_t maps_read_ = 0;
};

class FontDecoder {
  public:
    // The decoder of a font dictionary; nothing when no encoding of the font is known. Throws the
    // library's exception when the font's encoding cannot be read.
    static std::optional<FontDecoder> for_font(QPDFObjectHandle font, ToUnicodeMaps& maps);

    std::string decode(std::string_view bytes) const;
    // Appends the text of `bytes` to `out`; false, with `out` cut short, as soon as `out` would
    // pass `limit` bytes.
    bool decode_into(std::string& out, std::string_view bytes, size_t limit) const;

  private:
    using SimpleTable = std::array<std::string, 256>;
    std::shared_ptr<const ToUnicodeMap> to_unicode_;
    std::shared_ptr<const SimpleTable> simple_;
    size_t default_code_length_ = 1;
};

// The decoders of one document's fonts, each font read once however often it is selected. An
// indirect font is known by its object; a font given inline by where it stands: the nearest
// indirect object above it and the path of keys from there ("/Resources/Font/F1").
class FontDecoderCache {
  public:
    // The font's decoder, or null when no encoding of it is known. Throws the library's exception
    // when the font's encoding cannot be read.
    const FontDecoder* decoder_for(QPDFObjectHandle font, QPDFObjGen owner,
                                   const std::string& place);
    // How many fonts and ToUnicode maps have been read so far.
    size_t fonts_read() const { return fonts_read_; }
    size_t maps_read() const { return maps_.maps_read(); }

  private:
    ToUnicodeMaps maps_;
    std::map<QPDFObjGen, std::optional<FontDecoder>> indirect_;
    std::map<std::pair<QPDFObjGen, std::string>, std::optional<FontDecoder>> inline_;
    size_t fonts_read_ = 0;
};

}  // namespace orbel
