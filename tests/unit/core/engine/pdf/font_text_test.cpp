/*
 * Checks how ToUnicode maps turn character codes into text, and how page text is read through
 * fonts that use them. The map tests parse small CMap programs and look codes up directly. The
 * page tests write a PDF, reopen it with qpdf and pass one FontDecoderCache through the whole
 * document, so that its counters show how many fonts and maps were read and how many were reused.
 */
#include "engine/pdf/font_text.hpp"

#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "core/engine/pdf/hostile_pdfs.hpp"
#include "engine/pdf/read.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

// `count` UTF-16 units of "B", as a map's hex destination.
std::string units(size_t count) {
    // One unit is four hex digits, or two bytes, so units(256) is a destination of exactly 512
    // bytes and units(257) is the first length past that limit.
    std::string hex;
    for (size_t i = 0; i < count; ++i)
        hex += "0042";
    return hex;
}

// The code space names one-byte codes, yet several cases map codes of two or four bytes under it.
// Those lookups depend on the length written in the entry itself.
std::string cmap(const std::string& sections) {
    return "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n" + sections + " endcmap";
}

TEST(ToUnicodeMap, LaterEntriesWinAndRangesStepTheirLastUnit) {
    struct Lookup {
        size_t length;
        uint32_t code;
        // nullopt means the code has no mapping, which differs from a mapping to a string holding
        // one NUL character.
        std::optional<std::string> text;
    };
    struct Case {
        const char* name;
        std::string sections;
        std::vector<Lookup> lookups;
    };
    // A code's text is the destination with its last 16-bit unit raised by the distance from the
    // range's start. Code 06 in <00> <FF> <0041> gives 0041 + 6 = 0047, "G". When a later range
    // cuts an earlier one, the part after the cut still counts from the old start: 0020 gives 0041
    // + 20 hex = 0061, "a". The sum wraps within the unit, so FFFF + 1 is 0000 and 12345678 gives
    // 5678 + 41 = 56B9.
    const Case cases[] = {
        {"a char after a range replaces one code",
         "1 beginbfrange <00> <FF> <0041> endbfrange 1 beginbfchar <05> <0058> endbfchar",
         {{1, 0x00, "A"}, {1, 0x05, "X"}, {1, 0x06, "G"}}},
        {"a range after a char replaces it",
         "1 beginbfchar <05> <0058> endbfchar 1 beginbfrange <00> <0F> <0061> endbfrange",
         {{1, 0x05, "f"}, {1, 0x0F, "p"}, {1, 0x10, std::nullopt}}},
        {"a later range cuts an earlier one in three",
         "2 beginbfrange <0000> <00FF> <0041> <0010> <001F> <0061> endbfrange",
         {{2, 0x0F, "P"},
          {2, 0x10, "a"},
          {2, 0x1F, "p"},
          {2, 0x20, "a"},
          {2, 0x100, std::nullopt}}},
        {"a later range covers earlier ones whole",
         "3 beginbfrange <10> <11> <0041> <14> <15> <0041> <00> <FF> <0030> endbfrange",
         {{1, 0x10, "@"}, {1, 0x15, "E"}, {1, 0x00, "0"}}},
        {"an array gives each code its own text",
         "1 beginbfrange <0020> <0022> [<0041> <00420043>] endbfrange",
         {{2, 0x20, "A"}, {2, 0x21, "BC"}, {2, 0x22, std::nullopt}}},
        {"the last unit steps, into a surrogate pair too, and wraps",
         "3 beginbfrange <01> <03> <00FF> <10> <11> <D83DDE00> <20> <21> <FFFF> endbfrange",
         {{1, 0x02, "\xC4\x80"}, {1, 0x11, "\xF0\x9F\x98\x81"}, {1, 0x21, std::string(1, '\0')}}},
        {"codes of different lengths are different codes",
         "1 beginbfchar <41> <0031> endbfchar 1 beginbfchar <0041> <0032> endbfchar",
         {{1, 0x41, "1"}, {2, 0x41, "2"}, {3, 0x41, std::nullopt}}},
        {"a range reaches every code up to its end",
         "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange",
         {{4, 0x00000001, "B"}, {4, 0x12345678, "\xE5\x9A\xB9"}, {4, 0xFFFFFFFF, "@"}}},
        {"a destination up to 512 bytes is mapped, a longer one is not",
         "3 beginbfchar <01> <" + units(256) + "> <02> <" + units(257) +
             "> <03> <0041> endbfchar"
             " 1 beginbfrange <10> <11> <" +
             units(257) +
             "> endbfrange"
             " 1 beginbfrange <20> <21> [<0041> <" +
             units(257) + ">] endbfrange",
         {{1, 0x01, std::string(256, 'B')},
          {1, 0x02, std::nullopt},
          {1, 0x03, "A"},
          {1, 0x10, std::nullopt},
          {1, 0x20, "A"},
          {1, 0x21, std::nullopt}}},
        {"reversed and unequal bounds map nothing",
         "2 beginbfrange <05> <01> <0041> <01> <0005> <0041> endbfrange",
         {{1, 0x01, std::nullopt}, {1, 0x05, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const auto map = ToUnicodeMap::parse(cmap(c.sections));
        for (const auto& lookup : c.lookups)
            EXPECT_EQ(map.lookup(lookup.length, lookup.code), lookup.text)
                << c.name << ": code " << std::hex << lookup.code;
    }
}

TEST(ToUnicodeMap, WideRangesCostTheirTextNotTheirCodes) {
    const auto map = ToUnicodeMap::parse(test::wide_bfrange_cmap(400));
    // Each line runs to FFFFFFFF, so the next line cuts off its tail and one span per line is
    // enough. Storing single codes would mean billions of entries.
    EXPECT_LE(map.span_count(), 400u);
    EXPECT_EQ(map.lookup(4, 0x00000000), "\xE4\xB8\x80");  // U+4E00, line 0
    EXPECT_EQ(map.lookup(4, 0x00050001), "\xE4\xB8\x86");  // U+4E06, line 5
    EXPECT_EQ(map.lookup(4, 0xFFFF0002), "\xE4\xBE\x91");  // U+4F91, line 399
}

TEST(PdfText, WideMapsAndInlineFontsGiveTheirText) {
    test::TempDir dir;
    test::write_pdf(dir / "wide.pdf", test::wide_bfrange_pdf());
    EXPECT_EQ(*pdf_to_text(dir / "wide.pdf"), "\xE4\xB8\x80\xE4\xB8\x86\xE4\xBE\x91\n");

    // The content selects the same inline font 2000 times. The font has no object number to be
    // known by, yet it must be read once, as the count below demands.
    test::write_pdf(dir / "inline.pdf", test::inline_font_pdf(2000));
    auto pdf = test::read_pdf(dir / "inline.pdf");
    FontDecoderCache decoders;
    EXPECT_EQ(document_text(*pdf, decoders), std::string(2000, 'A') + "\n");
    EXPECT_EQ(decoders.fonts_read(), 1u);
}

TEST(PdfText, FontsSharingAToUnicodeStreamShareItsMap) {
    // Three pages, each with its own inline composite font, all naming map object 10.
    const std::string font =
        "/Resources << /Font << /F << /Type /Font /Subtype /Type0 /Encoding /Identity-H "
        "/ToUnicode 10 0 R >> >> >>";
    test::TempDir dir;
    test::write_pages_pdf(
        dir / "shared.pdf",
        {test::content_page("BT /F 1 Tf <0001> Tj ET", font),
         test::content_page("BT /F 1 Tf <0002> Tj ET", font),
         test::content_page("BT /F 1 Tf <0001> Tj ET", font)},
        "",
        {test::pdf_stream("",
                          "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                          "1 beginbfrange <0001> <0002> <0061> endbfrange endcmap")});
    auto pdf = test::read_pdf(dir / "shared.pdf");
    FontDecoderCache decoders;
    EXPECT_EQ(document_text(*pdf, decoders), "a\nb\na\n");
    // The fonts are three separate inline dictionaries, so each is read, but their /ToUnicode
    // entries name one stream, so its map is parsed a single time.
    EXPECT_EQ(decoders.fonts_read(), 3u);
    EXPECT_EQ(decoders.maps_read(), 1u);
}

TEST(PdfText, FontsGivenInlineAreKnownByWhereTheyStand) {
    // Pages 1 and 2 name different inline fonts /F; pages 3 and 4 share one resource dictionary
    // (object 12) whose inline font /F is read once.
    const std::string renamed =
        "/Resources << /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /X "
        "/Encoding << /Differences [65 /B] >> >> >> >>";
    // Both fonts are called /F and share a /BaseFont, so neither name tells them apart. Code 65
    // reads as "B" under the /Differences of the first and as "A" here.
    const std::string plain =
        "/Resources << /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /X "
        "/Encoding /WinAnsiEncoding >> >> >> >>";
    test::TempDir dir;
    test::write_pages_pdf(
        dir / "fonts.pdf",
        {test::content_page("BT /F 1 Tf (A) Tj ET", renamed),
         test::content_page("BT /F 1 Tf (A) Tj ET", plain),
         test::content_page("BT /F 1 Tf (C) Tj ET", "/Resources 12 0 R"),
         test::content_page("BT /F 1 Tf (D) Tj /F 1 Tf (E) Tj ET", "/Resources 12 0 R")},
        "", {"<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /X >> >> >>"});
    auto pdf = test::read_pdf(dir / "fonts.pdf");
    FontDecoderCache decoders;
    EXPECT_EQ(document_text(*pdf, decoders), "B\nA\nC\nDE\n");
    // One read each for pages 1 and 2, and one for the dictionary that pages 3 and 4 share. Four
    // pages take objects 4 to 11, which makes that dictionary object 12.
    EXPECT_EQ(decoders.fonts_read(), 3u);
}

TEST(PdfText, SharedContentReadsEachPageUnderTheFontsItSelects) {
    // Four pages share content object 7. The first names no fonts; the third has a font its
    // content never selects; the fourth gives /F another encoding.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 7 0 R";
    test::TempDir dir;
    test::write_pdf(dir / "shared.pdf",
                    {"<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>", page + " >>",
                     page + " /Resources << /Font << /F 8 0 R >> >> >>",
                     page + " /Resources << /Font << /F 8 0 R /G 9 0 R >> >> >>",
                     page + " /Resources << /Font << /F 9 0 R >> >> >>",
                     test::pdf_stream("", "BT /F 1 Tf (A) Tj ET"),
                     "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding /WinAnsiEncoding >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /X "
                     "/Encoding << /Differences [65 /B] >> >>"});
    auto pdf = test::read_pdf(dir / "shared.pdf");
    FontDecoderCache decoders;
    // The same content gives different text under different fonts, so text kept for object 7
    // cannot be reused on the content's identity alone. The first page has no font to decode with
    // and adds just its line end; the last reads code 65 as "B".
    EXPECT_EQ(document_text(*pdf, decoders), "\nA\nA\nB\n");
}

}  // namespace
}  // namespace orbel
