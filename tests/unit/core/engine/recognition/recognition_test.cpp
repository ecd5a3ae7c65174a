// Text recognition and QR reading on images the tests draw themselves.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/recognition/ocr.hpp"
#include "engine/recognition/qr.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using vips::VImage;

// Black text on a white page with a margin, as a scan would look.
VImage text_page(const char* text) {
    ensure_image_library();
    // The text operation gives a one-band mask, 255 where there is ink and 0 elsewhere, so it has
    // to be inverted to get black on white.
    const VImage ink =
        VImage::text(text, VImage::option()->set("font", "DejaVu Sans 14")->set("dpi", 300));
    // Arithmetic in libvips widens the pixel format, so the result is cast back to 8 bits per
    // pixel.
    const VImage page = (255 - ink).cast(VIPS_FORMAT_UCHAR);
    // The page sits at offset 40 in a canvas 80 larger each way, which leaves 40 white pixels on
    // all four sides.
    return page.embed(40, 40, page.width() + 80, page.height() + 80,
                      VImage::option()->set("extend", VIPS_EXTEND_WHITE));
}

VImage white_page(int width, int height) {
    return test::solid_image(width, height, {255});
}

// The content is wide text; the encoding decides which bytes end up in the code, so the same
// letters can give a payload that is UTF-8 or one that is not.
VImage qr_image(const std::wstring& content,
                ZXing::CharacterSet encoding = ZXing::CharacterSet::UTF8) {
    const auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                            .setEncoding(encoding)
                            .setMargin(4)
                            .encode(content, 240, 240);
    // ToMatrix turns set modules into 0 and the others into 255, which is one grey byte per pixel
    // and fits the single band below.
    const auto pixels = ZXing::ToMatrix<uint8_t>(matrix);
    return test::image_from_pixels(pixels.width(), pixels.height(), 1,
                                   std::vector<uint8_t>(pixels.begin(), pixels.end()));
}

// The 60 white pixels keep the two codes apart. Both images should have the same height, because
// join without its expand option cuts the result down to the smaller one.
VImage side_by_side(const VImage& left, const VImage& right) {
    return left.join(white_page(60, left.height()), VIPS_DIRECTION_HORIZONTAL)
        .join(right, VIPS_DIRECTION_HORIZONTAL);
}

// Hands the path back so that a test can draw, save and read an image in one expression.
std::filesystem::path save(const VImage& image, const std::filesystem::path& path) {
    test::write_png(image, path);
    return path;
}

// Goes through the tool's name with default options, so these tests also cover how results of
// several files are put together, which recognize_text and read_qr_codes alone don't show.
ItemResult run_on(std::string_view tool, std::vector<std::filesystem::path> files) {
    return run_tool(tool, files, ConvertOptions{}, {});
}

TEST(TextRecognition, ReadsARenderedSentenceUntrimmed) {
    test::TempDir dir;
    const auto page = save(text_page("The quick brown fox jumps"), dir / "page.png");
    const auto text = recognize_text(page);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_THAT(*text, HasSubstr("quick brown fox jumps"));
    EXPECT_EQ(text->back(), '\n');  // Tesseract ends its lines; the text is passed on as it is
}

// A page that loads but holds no text and a file that is no image must give different messages.
TEST(TextRecognition, BlankAndUnreadableImagesFail) {
    test::TempDir dir;
    const auto blank = recognize_text(save(white_page(300, 200), dir / "blank.png"));
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "No readable text was found in this image.");

    test::write_file(dir / "broken.png", "not an image");
    const auto broken = recognize_text(dir / "broken.png");
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.error(), StartsWith("Could not read "));
}

TEST(TextRecognition, AnImageTheEngineRefusesIsAFailureNotAnEmptyPage) {
    test::TempDir dir;
    // Wider than the engine accepts: it recognises nothing, which is not "no text found".
    const auto result = run_on("ocr", {save(white_page(33000, 137), dir / "strip.png")});
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(*result.error, "The OCR operation failed.");
}

TEST(TextRecognition, ToolJoinsTextsAndStopsAtTheFirstFailure) {
    test::TempDir dir;
    const auto first = save(text_page("Orbel"), dir / "a.png");
    const auto second = save(text_page("Wheel"), dir / "b.png");
    const auto blank = save(white_page(200, 100), dir / "c.png");

    const auto result = run_on("ocr", {first, second});
    ASSERT_FALSE(result.failed()) << *result.error;
    EXPECT_EQ(result.status, "Done");
    EXPECT_EQ(result.text_result_title, "Recognized Text");
    // The expected text is built from recognize_text itself, so the test holds whatever the engine
    // makes of the words. Each text keeps its own final newline, which comes before the
    // separator's two.
    EXPECT_EQ(*result.text_result,
              *recognize_text(first) + "\n\n---\n\n" + *recognize_text(second));
    // The recognised text is the whole result; no file is written for it.
    EXPECT_TRUE(result.outputs.empty());

    // The first page can be read, but its text is not handed out once the second one fails.
    const auto failed = run_on("ocr", {first, blank});
    EXPECT_EQ(failed.error, "No readable text was found in this image.");
    EXPECT_EQ(failed.text_result, std::nullopt);
}

TEST(TextRecognition, NoInstalledLanguageGivesTheLanguageMessage) {
    test::TempDir dir;
    const auto page = save(text_page("Orbel"), dir / "page.png");
    // An empty data directory stands for a system on which no language is installed.
    const auto empty_data = dir / "tessdata";
    std::filesystem::create_directory(empty_data);
    setenv("TESSDATA_PREFIX", empty_data.c_str(), 1);
    const auto text = recognize_text(page);
    // The variable holds for the whole process, and a failing ASSERT leaves the test at once, so
    // it is removed before the first check; otherwise later tests would find no language either.
    unsetenv("TESSDATA_PREFIX");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(),
              "No OCR language is installed. Add one with a tesseract-ocr-* language package, for "
              "example sudo apt install tesseract-ocr-eng.");
}

TEST(QrReading, ReadsOneAndTwoCodes) {
    test::TempDir dir;
    const auto one = read_qr_codes(save(qr_image(L"hello"), dir / "one.png"));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(*one, std::vector<std::string>{"hello"});

    const auto two = read_qr_codes(
        save(side_by_side(qr_image(L"first"), qr_image(L"zweite \u00fcber")), dir / "two.png"));
    ASSERT_TRUE(two.ok()) << two.error();
    // The order in which codes are found in one image is left open. The literal is split after
    // \xBC because b and e are hexadecimal digits and would be read as part of the escape.
    EXPECT_THAT(*two, UnorderedElementsAre("first",
                                           "zweite \xC3\xBC"
                                           "ber"));
}

// The payload holds the bytes E9 and FF. E9 would need continuation bytes after it and FF never
// occurs in UTF-8. Such a payload is an error only when no other code gives text; beside a good
// code it is left out without a message.
TEST(QrReading, PayloadsThatAreNotUtf8AreDropped) {
    test::TempDir dir;
    // Latin-1 bytes in byte mode, without a character-set marker: not UTF-8 as they stand.
    const VImage latin1 = qr_image(L"caf\u00e9 \u00ff", ZXing::CharacterSet::ISO8859_1);

    const auto alone = read_qr_codes(save(latin1, dir / "latin1.png"));
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), "A QR code was found but could not be decoded.");

    const auto beside =
        read_qr_codes(save(side_by_side(latin1, qr_image(L"ok")), dir / "both.png"));
    ASSERT_TRUE(beside.ok()) << beside.error();
    EXPECT_EQ(*beside, std::vector<std::string>{"ok"});
}

// Texts of different images are joined by an empty line, and an image without a code fails the
// whole run even after one that could be read.
TEST(QrReading, ToolJoinsImagesAndFailsOnAnImageWithoutCodes) {
    test::TempDir dir;
    const auto a = save(qr_image(L"alpha"), dir / "a.png");
    const auto b = save(qr_image(L"beta"), dir / "b.png");
    const auto photo = save(white_page(240, 240), dir / "photo.png");

    const auto result = run_on("readQR", {a, b});
    ASSERT_FALSE(result.failed()) << *result.error;
    EXPECT_EQ(result.status, "Done");
    EXPECT_EQ(result.text_result, "alpha\n\nbeta");
    EXPECT_EQ(result.text_result_title, "QR Codes");

    const auto failed = run_on("readQR", {a, photo});
    EXPECT_EQ(failed.error, "No QR code found in this image.");

    test::write_file(dir / "broken.png", "not an image");
    EXPECT_THAT(*run_on("readQR", {dir / "broken.png"}).error, StartsWith("Could not read "));
}

}  // namespace
}  // namespace orbel
