/*
 * Calls the PDF tools directly, without going through their ids, on small PDFs whose pages each
 * show their own number. Each test gets a fresh folder, and outputs land beside the sources under
 * names made from a source's name and a suffix. Besides status and paths, the tests reopen results
 * to count or identify pages, and check that a run failing partway leaves none of its files
 * behind.
 */
#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/image/images.hpp"
#include "engine/tools/recipes.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

class PdfTools : public ::testing::Test {
  protected:
    ItemResult run(ItemResult (*tool)(const ToolRun&), std::vector<std::filesystem::path> files,
                   std::vector<std::string> values = {}) {
        // The files and values are this function's own parameters, so they last until the tool
        // returns, even if ToolRun only refers to them.
        return tool(ToolRun{files, options_, values});
    }
    // Pages are numbered from 1 in their text, which is what the text extraction test reads back.
    std::filesystem::path pdf(const std::string& name, size_t pages) {
        std::vector<test::PageSpec> specs;
        for (size_t i = 0; i < pages; ++i)
            specs.push_back(
                test::content_page("BT /F1 9 Tf (page " + std::to_string(i + 1) + ") Tj ET"));
        test::write_pages_pdf(dir_ / name, specs);
        return dir_ / name;
    }
    test::TempDir dir_;
    ConvertOptions options_;
};

TEST_F(PdfTools, OrganizeChecksItsValuesInOrder) {
    const auto one = pdf("one.pdf", 3);
    const auto two = pdf("two.pdf", 3);
    struct Case {
        std::vector<std::filesystem::path> files;
        std::vector<std::string> values;
        const char* error;
    };
    // The cases fix which complaint comes first: a second file before the page list, and in "a, b"
    // with 45 the rotation before the unreadable list. A list of bare separators holds no number
    // and counts as unreadable, while "1,2" reads well but misses page 3 and gets the other
    // message.
    const Case cases[] = {
        {{one, two}, {"1,2,3"}, "Organize works on one PDF at a time."},
        {{one}, {}, "List every page number once, separated by commas."},
        {{one}, {"a, b", "45"}, "Rotation must be 0, 90, 180, or 270."},
        {{one}, {"1,x,3"}, "List every page number once, separated by commas."},
        {{one}, {"1,\t,3"}, "List every page number once, separated by commas."},
        {{one}, {" , "}, "List every page number once, separated by commas."},
        {{one}, {"1,2"}, "List every page number exactly once."},
    };
    for (const auto& c : cases) {
        auto result = run(organize_pdf_tool, c.files, c.values);
        EXPECT_EQ(result.error, c.error) << (c.values.empty() ? "" : c.values[0]);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "one-organized.pdf"));
}

TEST_F(PdfTools, OrganizeReadsMixedSeparatorsAndAnUnreadableRotationAsZero) {
    const auto source = pdf("doc.pdf", 3);
    // Commas and blanks both separate, so this is the order 3, 1, 2. A rotation that is no number
    // counts as 0, unlike the 45 above, which is a number but not an allowed one.
    auto result = run(organize_pdf_tool, {source}, {"3, 1 2", "sideways"});
    ASSERT_FALSE(result.failed()) << *result.error;
    EXPECT_EQ(result.status, "Reorganized the PDF.");
    EXPECT_EQ(result.outputs, std::vector<std::string>{(dir_ / "doc-organized.pdf").string()});
    // Both documents are held in variables because the page handles compared below belong to them.
    auto organized = test::read_pdf(dir_ / "doc-organized.pdf");
    auto original = test::read_pdf(source);
    auto pages = test::pdf_pages(*organized);
    const auto before = test::pdf_pages(*original);
    ASSERT_EQ(pages.size(), 3u);
    // The pages are recognised by object number, which works because the tool keeps the numbers of
    // the source: the new first page is the old third, at index 2.
    EXPECT_EQ(pages[0].getObjGen(), before[2].getObjGen());
    EXPECT_EQ(pages[1].getObjGen(), before[0].getObjGen());
    // A rotation of 0 adds no entry to the page.
    EXPECT_FALSE(pages[0].hasKey("/Rotate"));
}

TEST_F(PdfTools, MergeNamesItsOutputAfterTheFirstFileAndRemovesItOnFailure) {
    const auto a = pdf("a.pdf", 2);
    const auto b = pdf("b.pdf", 3);
    auto merged = run(merge_pdf_tool, {a, b});
    EXPECT_EQ(merged.status, "Merged the PDFs.");
    EXPECT_EQ(merged.outputs, std::vector<std::string>{(dir_ / "a-merged.pdf").string()});
    EXPECT_EQ(test::pdf_pages(*test::read_pdf(dir_ / "a-merged.pdf")).size(), 5u);

    test::write_pages_pdf(dir_ / "locked.pdf", {{}}, "", {}, std::nullopt, true);
    // The readable file comes first, so the output would be named after b, and the refusal comes
    // from the second file.
    auto refused = run(merge_pdf_tool, {b, dir_ / "locked.pdf"});
    EXPECT_EQ(refused.error, "Unlock " + (dir_ / "locked.pdf").string() + " before merging.");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b-merged.pdf"));
}

TEST_F(PdfTools, SplitCountsEveryPageOfEveryFile) {
    // Page numbers start again at 1 for each source, while the status counts over both: 2 + 1.
    auto result = run(split_pdf_tool, {pdf("a.pdf", 2), pdf("b.pdf", 1)});
    EXPECT_EQ(result.status, "Split into 3 PDFs.");
    EXPECT_EQ(result.outputs, (std::vector<std::string>{(dir_ / "a-page-1.pdf").string(),
                                                        (dir_ / "a-page-2.pdf").string(),
                                                        (dir_ / "b-page-1.pdf").string()}));
}

TEST_F(PdfTools, ExtractTextStopsAtAnUnreadablePdfAndTakesBackWhatItMade) {
    const auto good = pdf("good.pdf", 1);
    test::write_file(dir_ / "bad.pdf", "not a pdf");
    // The good file stands first, so its text may already be written when the bad one fails; the
    // run is all or nothing, and that text must go too.
    auto result = run(pdf_text_tool, {good, dir_ / "bad.pdf"});
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.error->starts_with("Could not open " + (dir_ / "bad.pdf").string()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "good-text.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad-text.txt"));

    auto one = run(pdf_text_tool, {good});
    EXPECT_EQ(one.status, "Extracted text from 1 PDF.");
    EXPECT_EQ(one.outputs, std::vector<std::string>{(dir_ / "good-text.txt").string()});
    // The extracted page ends in a line feed.
    EXPECT_EQ(test::read_file(dir_ / "good-text.txt"), "page 1\n");
}

TEST_F(PdfTools, ImagesToPdfNamesItsOutputAndRemovesItOnFailure) {
    const auto photo = dir_ / "photo.png";
    Image::black(8, 8, Image::option()->set("bands", 3))
        .cast(VIPS_FORMAT_UCHAR)
        .pngsave(photo.c_str());
    // The same picture given twice makes two pages; repeats are not merged.
    auto made = run(images_pdf_tool, {photo, photo});
    EXPECT_EQ(made.status, "Created photo-pdf.pdf.");
    EXPECT_EQ(test::pdf_pages(*test::read_pdf(dir_ / "photo-pdf.pdf")).size(), 2u);

    test::write_file(dir_ / "broken.png", "no image");
    auto failed = run(images_pdf_tool, {dir_ / "broken.png"});
    EXPECT_TRUE(failed.failed());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "broken-pdf.pdf"));
}

}  // namespace
}  // namespace orbel
