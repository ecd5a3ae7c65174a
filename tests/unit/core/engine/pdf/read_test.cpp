/*
 * Checks how page counts and plain text are read out of PDFs. Each test writes small files into a
 * temporary folder, reads them back and compares the text, spaces and line ends included, or the
 * error sentence. Cases about a single page's content go through page_text, which wraps a content
 * stream and any extra objects it needs, such as fonts, into a one-page file. The other tests
 * write their files themselves.
 */
#include "engine/pdf/read.hpp"

#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::PageSpec;

// `more` holds extra objects for `page_extra` to refer to; the callers here count on the first of
// them being object 6. A failed read is recorded and gives "<failed>", so the caller's comparison
// fails as well instead of reading a value that does not exist.
std::string page_text(const std::string& content, const std::vector<std::string>& more = {},
                      const std::string& page_extra = "") {
    test::TempDir dir;
    const auto path = dir / "t.pdf";
    test::write_pages_pdf(path, {test::content_page(content, page_extra)}, "", more);
    auto text = pdf_to_text(path);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
    return text.ok() ? *text : "<failed>";
}

TEST(PdfRead, PageCountOfPagesAndOfAnEmptyTree) {
    test::TempDir dir;
    test::write_pages_pdf(dir / "three.pdf", {{}, {}, {}});
    test::write_pages_pdf(dir / "none.pdf", {});
    EXPECT_EQ(*pdf_page_count(dir / "three.pdf"), 3u);
    // A page tree without kids counts as zero pages and is not an error.
    EXPECT_EQ(*pdf_page_count(dir / "none.pdf"), 0u);
}

TEST(PdfRead, UnreadableFilesFailWithTheOpeningSentence) {
    test::TempDir dir;
    test::write_file(dir / "junk.pdf", "this is not a PDF at all");
    for (const auto& path : {dir / "junk.pdf", dir / "missing.pdf"}) {
        const std::string prefix = "Could not open " + path.string() + ": ";
        auto count = pdf_page_count(path);
        auto text = pdf_to_text(path);
        ASSERT_FALSE(count.ok());
        ASSERT_FALSE(text.ok());
        EXPECT_TRUE(count.error().starts_with(prefix)) << count.error();
        // Counting and text extraction must report the same file with the same sentence, whether
        // it is damaged or absent.
        EXPECT_EQ(text.error(), count.error());
    }
    // Error 2 is ENOENT. Here the cause is pinned word for word, while the loop checks just the
    // prefix.
    EXPECT_EQ(pdf_page_count(dir / "missing.pdf").error(),
              "Could not open " + (dir / "missing.pdf").string() +
                  ": No such file or directory (os error 2)");
}

TEST(PdfText, KerningAndTextObjectRules) {
    struct Case {
        const char* content;
        const char* text;
    };
    // In a TJ array the whole number -200 adds a space, while -50, 300 and the real number -200.5
    // add none. The TJ itself ends with one more space, so [(A) -200 (B)] gives "A B ". ET adds a
    // line end unless the text already ends with one: an empty BT ET after "One\n" changes
    // nothing, but a string in an unknown font, which shows nothing, still leaves "\n".
    const Case cases[] = {
        {"BT /F1 12 Tf [(A) -200 (B)] TJ ET", "A B \n"},
        {"BT /F1 12 Tf [(A) -50 (B)] TJ ET", "AB \n"},
        {"BT /F1 12 Tf [(A) -200.5 (B)] TJ ET", "AB \n"},
        {"BT /F1 12 Tf [(A) 300 (B)] TJ ET", "AB \n"},
        {"BT /F1 12 Tf (One) Tj ET BT (Two) Tj ET", "One\nTwo\n"},
        {"BT /F1 12 Tf (One) Tj ET BT ET", "One\n"},
        {"BT (Unknown font) Tj ET", "\n"},
        {"BT /F1 12 Tf (caf\\351 \\200) Tj ET", "caf\xC3\xA9 \xE2\x82\xAC\n"},  // WinAnsi
        {"0 0 m 10 10 l S", ""},
        // An array shows its own strings and gaps; what is nested in it shows nothing.
        {"BT /F1 12 Tf [(A) -200 -300 (B) [(nested)] << /K (dict) >> 1.5] TJ ET", "A  B \n"},
        {"BT /F1 12 Tf [(A) ET (B)] TJ ET", "AB \n"},
        // An inline image's data is skipped whole, whatever it looks like.
        {"BT /F1 12 Tf (Before) Tj ET BI /W 4 /H 1 /BPC 8 /CS /G ID (x) Tj EI "
         "BT /F1 12 Tf (After) Tj ET",
         "Before\nAfter\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_text(c.content), c.text) << c.content;
}

TEST(PdfText, FontEncodingsDecodeShownStrings) {
    // Codes are two bytes wide. Single entries map 0001 to H and 0002 to e acute; the first range
    // counts up from 0061, so 0010 to 0012 are a, b and c. The second range lists its targets, the
    // last being a surrogate pair that must come out as one four-byte UTF-8 character.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <0001> <0048> <0002> <00E9> endbfchar\n"
        "1 beginbfrange <0010> <0012> <0061> endbfrange\n"
        "1 beginbfrange <0020> <0021> [<20AC> <D83DDE00>] endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    // Position decides the object number, so a font inserted in the middle would break the
    // references in fonts_entry and in /ToUnicode.
    const std::vector<std::string> fonts = {
        // 6: a composite font with a ToUnicode map; 7: its map.
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 7 0 R >>",
        test::pdf_stream("", cmap),
        // 8: a simple font whose differences rename two codes.
        "<< /Type /Font /Subtype /Type1 /BaseFont /Y /Encoding << /BaseEncoding "
        "/MacRomanEncoding /Differences [65 /eacute /uni20AC 67 /f_i] >> >>",
        // 9: the standard encoding by default.
        "<< /Type /Font /Subtype /Type1 /BaseFont /Z >>",
        // 10: a composite font without a ToUnicode map.
        "<< /Type /Font /Subtype /Type0 /BaseFont /W /Encoding /Identity-H >>",
    };
    const std::string fonts_entry =
        "/Resources << /Font << /C 6 0 R /D 8 0 R /S 9 0 R /N 10 0 R >> >>";
    // Read in pairs of bytes, the codes are 0001, 0002, 0010 and 0012: H, e acute, a, c.
    EXPECT_EQ(page_text("BT /C 1 Tf <0001000200100012> Tj ET", fonts, fonts_entry),
              "H\xC3\xA9"
              "ac\n");
    EXPECT_EQ(page_text("BT /C 1 Tf <00200021> Tj ET", fonts, fonts_entry),
              "\xE2\x82\xAC\xF0\x9F\x98\x80\n");
    // A, B and C are codes 65 to 67. The differences name 65 and 66 in turn, then restart at 67,
    // where f_i becomes two letters. Octal 212 is not renamed, so it falls back to MacRoman, where
    // it is a with diaeresis.
    EXPECT_EQ(page_text("BT /D 1 Tf (ABC\\212) Tj ET", fonts, fonts_entry),
              "\xC3\xA9\xE2\x82\xAC"
              "fi\xC3\xA4\n");
    // In the standard encoding the code of the ASCII apostrophe is the right single quote, U+2019.
    EXPECT_EQ(page_text("BT /S 1 Tf (it's) Tj ET", fonts, fonts_entry), "it\xE2\x80\x99s\n");
    // Identity-H does not say which characters the codes stand for, so nothing is shown and just
    // ET's line end remains.
    EXPECT_EQ(page_text("BT /N 1 Tf <00010002> Tj ET", fonts, fonts_entry), "\n");
}

TEST(PdfText, PagesJoinInOrderWithNothingBetween) {
    test::TempDir dir;
    // The second page has no ET, so it ends with the space from TJ and gets no line end.
    test::write_pages_pdf(dir / "two.pdf", {test::content_page("BT /F1 1 Tf (a) Tj ET"),
                                            test::content_page("BT /F1 1 Tf [(b)] TJ")});
    EXPECT_EQ(*pdf_to_text(dir / "two.pdf"), "a\nb ");
}

TEST(PdfText, UnreadableFontOrContentGivesTheNoTextSentence) {
    const std::string broken = test::pdf_stream("/Filter /FlateDecode", "not deflated data");
    test::TempDir dir;
    test::write_pages_pdf(
        dir / "font.pdf",
        {test::content_page("BT /B 1 Tf (x) Tj ET", "/Resources << /Font << /B 6 0 R >> >>")}, "",
        {"<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 7 0 R >>", broken});
    auto text = pdf_to_text(dir / "font.pdf");
    ASSERT_FALSE(text.ok());
    // The cause in the brackets is left open; only the sentence around it is fixed.
    EXPECT_TRUE(text.error().starts_with("No selectable text found in this PDF (")) << text.error();
    EXPECT_TRUE(text.error().ends_with(").")) << text.error();
}

}  // namespace
}  // namespace orbel
