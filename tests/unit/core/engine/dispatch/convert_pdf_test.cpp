/*
 * Converts small generated PDFs through convert_files with a PDFium binding loaded from the test
 * binary folder, then checks the page images, the extracted text and what is left on disk after a
 * failure. The fixture resets the binding around each test and gives each one its own folder, so
 * output names start out free.
 */
#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

const FileFormat kPng{"png", "PNG", FileFamily::image};
const FileFormat kTxt{"txt", "Plain text", FileFamily::document};
const FileFormat kPdf{"pdf", "PDF", FileFamily::document};

class ConvertPdf : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes before the load. If the load fails, the ASSERT makes GoogleTest skip the
        // test body, but TearDown still runs.
        reset_pdfium_binding_for_tests();
        ASSERT_TRUE(pdfium_binding_from(test::binary_dir()).ok());
    }
    void TearDown() override { reset_pdfium_binding_for_tests(); }
    test::TempDir dir_;
};

TEST_F(ConvertPdf, EveryPageBecomesAnImage1600PixelsWide) {
    const auto report = dir_ / "report.pdf";
    test::write_pages_pdf(report, {test::sized_page(612, 792), test::sized_page(792, 612),
                                   test::sized_page(612, 792, 90)});
    const auto result = convert_files({report}, kPng, {});
    EXPECT_EQ(result,
              item_result_with_outputs_str("Converted 3 items.",
                                           {dir_ / "report-page-1.png", dir_ / "report-page-2.png",
                                            dir_ / "report-page-3.png"}));
    // Height follows the page's shape at a width of 1600: 1600 * 792 / 612 = 2070.6, rounded to
    // 2071, and 1600 * 612 / 792 = 1236.4, rounded to 1236. The third page is portrait but turned
    // by 90 degrees, so it comes out like the landscape one.
    const int heights[] = {2071, 1236, 1236};
    for (int page = 1; page <= 3; ++page) {
        auto image = load_image(dir_ / ("report-page-" + std::to_string(page) + ".png"));
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image->width(), 1600);
        EXPECT_EQ(image->height(), heights[page - 1]);
    }
}

TEST_F(ConvertPdf, APageThatCannotBeRenderedTakesBackTheEarlierPages) {
    // The second page is a sliver so tall that its bitmap at 1600 pixels wide is refused.
    const auto report = dir_ / "report.pdf";
    // At 1600 pixels wide, a page of 1 by 14400 would need 1600 * 14400 = 23,040,000 rows. The
    // first page is ordinary, so only the second can fail.
    test::write_pages_pdf(report, {test::sized_page(612, 792), test::sized_page(1, 14400)});
    const auto result = convert_files({report}, kPng, {});
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.error->starts_with("Could not render page 2 of " + report.string() + ": "))
        << *result.error;
    EXPECT_FALSE(fs::exists(dir_ / "report-page-1.png"));
}

TEST_F(ConvertPdf, APageThatCannotBeSavedTakesBackTheEarlierPages) {
    // Every name the second page could take is taken already.
    const auto report = dir_ / "report.pdf";
    test::write_pages_pdf(report, {test::sized_page(612, 792), test::sized_page(612, 792)});
    test::write_file(dir_ / "report-page-2.png", "");
    // Together with the plain name this takes 10,000 names, the last being "report-page-2
    // 10000.png". The names for page 1 stay free, so the failure can only come from page 2.
    for (int i = 2; i <= 10000; ++i)
        test::write_file(dir_ / ("report-page-2 " + std::to_string(i) + ".png"), "");

    const auto result = convert_files({report}, kPng, {});
    EXPECT_EQ(result, item_result_failed_str("Too many files share the same output name."));
    EXPECT_FALSE(fs::exists(dir_ / "report-page-1.png"));
}

TEST_F(ConvertPdf, TextOfAPdfAndAPdfOfAnImage) {
    const auto notes = dir_ / "notes.pdf";
    test::write_pages_pdf(notes, {test::content_page("BT /F1 9 Tf (Hello) Tj ET")});
    EXPECT_EQ(convert_files({notes}, kTxt, {}).status, "Converted 1 item.");
    // The page holds no line break, so the final newline is added by the conversion.
    EXPECT_EQ(test::read_file(dir_ / "notes.txt"), "Hello\n");

    test::write_png(test::solid_image(40, 30, {10, 200, 10}), dir_ / "photo.png");
    EXPECT_EQ(convert_files({dir_ / "photo.png"}, kPdf, {}).status, "Converted 1 item.");
    auto pdf = test::read_pdf(dir_ / "photo.pdf");
    auto pages = test::pdf_pages(*pdf);
    // Fatal, because the next line indexes the first page.
    ASSERT_EQ(pages.size(), 1u);
    // One pixel becomes one PDF unit here: 40 by 30 pixels give a box of 40 by 30.
    EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 40 30 ]");
}

}  // namespace
}  // namespace orbel
