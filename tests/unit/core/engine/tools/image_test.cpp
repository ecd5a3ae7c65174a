/*
 * Runs the image tools by id through one entry point and checks the whole result: the status or
 * error text, the output paths, and often the written files themselves. Sources are made in a
 * temporary folder for each test, several of them a gradient whose colours give away a pixel's
 * position. Output names depend on what already stands in the folder, a taken name getting a
 * number, so the order of runs within a test matters.
 */
#include <gtest/gtest.h>

#include "engine/tools/run_tool.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::pixel;
using test::read_file;
using test::TempDir;

ConvertOptions with_quality(double quality) {
    ConvertOptions options;
    options.quality = quality;
    return options;
}

// A 300 × 300 PNG whose pixel at (x, y) is (x mod 256, y mod 256, 7).
fs::path gradient_png(const TempDir& dir, const char* name) {
    // Three bytes a pixel, row by row, to match the size and band count given below; the cast
    // wraps, so x = 299 is stored as 43.
    std::vector<uint8_t> values;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            values.insert(values.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
    const auto path = dir / name;
    test::write_png(test::image_from_pixels(300, 300, 3, values), path);
    return path;
}

TEST(RunTool, CommonFailures) {
    EXPECT_EQ(run_tool("rotate", {}, {}, {}), item_result_failed_str("Nothing selected."));
    // The path plays no part here: the id is refused first. Ids match case, so Rotate is not
    // rotate.
    EXPECT_EQ(run_tool("blur", {"/x.png"}, {}, {}), item_result_failed_str("Unknown tool: blur"));
    EXPECT_EQ(run_tool("Rotate", {"/x.png"}, {}, {}),
              item_result_failed_str("Unknown tool: Rotate"));
}

TEST(ImageTools, CompressWritesJpegAtMostAtTheCap) {
    TempDir dir;
    const auto source = gradient_png(dir, "photo.png");
    const auto image = load_image(source);
    ASSERT_TRUE(image.ok());
    struct Case {
        double configured;
        double used;
        const char* output;
    };
    // A quality above 0.65 is brought down to it and a lower one is used as it is. Both runs write
    // beside the source, so the second finds photo.jpg taken.
    const Case cases[] = {{0.85, 0.65, "photo.jpg"}, {0.5, 0.5, "photo 2.jpg"}};
    for (const auto& c : cases) {
        const auto result = run_tool("compressImage", {source}, with_quality(c.configured), {});
        EXPECT_EQ(result, item_result_with_outputs_str("Compressed 1 image.", {dir / c.output}));
        // The expected bytes come from saving the same pixels directly at the quality that should
        // apply. The file is read while its reservation is still held, since one that is not kept
        // is taken back.
        auto reference = create_unique_output(dir.path(), "reference", "", "jpg");
        ASSERT_TRUE(reference.ok());
        ASSERT_TRUE(save_image(*image, *reference, c.used).ok());
        EXPECT_TRUE(read_file(dir / c.output) == read_file(reference->path())) << c.configured;
    }
}

TEST(ImageTools, StripMetadataKeepsOnlyThePixels) {
    TempDir dir;
    Image tagged = test::solid_image(16, 16, {10, 20, 30});
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>secret-tag</x:xmpmeta>";
    // With no free callback the image only borrows the buffer, so xmp has to stay alive and
    // unchanged until the save below.
    tagged.set("xmp-data", nullptr, const_cast<char*>(xmp.data()), xmp.size());
    tagged.jpegsave((dir / "photo.jpg").c_str());
    // Without this check the search after stripping would also pass if the tag had never reached
    // the source file.
    ASSERT_NE(read_file(dir / "photo.jpg").find("secret-tag"), std::string::npos);

    const auto result = run_tool("stripMetadata", {dir / "photo.jpg"}, {}, {});
    EXPECT_EQ(result, item_result_with_outputs_str("Removed metadata from 1 image.",
                                                   {dir / "photo 2.jpg"}));
    EXPECT_EQ(read_file(dir / "photo 2.jpg").find("secret-tag"), std::string::npos);

    // A .tif source keeps its extension, which cannot be written: the reserved file goes again.
    test::solid_image(4, 4, {1, 2, 3}).tiffsave((dir / "scan.tif").c_str());
    const auto tif = run_tool("stripMetadata", {dir / "scan.tif"}, {}, {});
    EXPECT_EQ(tif, item_result_failed_str("Unsupported image output format: tif"));
    EXPECT_FALSE(fs::exists(dir / "scan 2.tif"));
}

TEST(ImageTools, CropChecksValuesBeforeOpeningAnything) {
    // In turn: too few values, too many, a negative number, an empty one and a fraction.
    const std::vector<std::vector<std::string>> bad = {
        {"0", "0", "400"},    {"0", "0", "400", "400", "1"}, {"-1", "0", "10", "10"},
        {"0", "0", "", "10"}, {"0", "0", "1.5", "10"},
    };
    for (const auto& values : bad) {
        // The file does not exist, so getting the message about values shows that they are checked
        // before the file is opened.
        EXPECT_EQ(run_tool("cropImage", {"/no/such/file.png"}, {}, values),
                  item_result_failed_str("Enter left, top, width, and height in pixels."));
    }
}

TEST(ImageTools, CropRectangleMustFitEveryImage) {
    TempDir dir;
    const auto source = gradient_png(dir, "photo.png");
    // 299 + 2 runs one pixel past the width of 300, and a zero width is refused too. 4294967295 +
    // 1 would wrap to 0 in 32 bits and seem to fit, so the last two cases guard the bounds check
    // against overflow.
    const std::vector<std::vector<std::string>> outside = {
        {"0", "0", "400", "400"},      {"10", "10", "0", "5"},        {"299", "0", "2", "1"},
        {"4294967295", "0", "1", "1"}, {"0", "4294967295", "1", "1"},
    };
    for (const auto& values : outside) {
        EXPECT_EQ(
            run_tool("cropImage", {source}, {}, values),
            item_result_failed_str("photo.png: The crop rectangle must fit inside every image."))
            << values[0] << "," << values[1] << "," << values[2] << "," << values[3];
    }
    EXPECT_FALSE(fs::exists(dir / "photo 2.png"));

    // Spaces around a value and a leading plus are accepted.
    const auto result = run_tool("cropImage", {source}, {}, {" 10 ", "+20", "30", "40"});
    EXPECT_EQ(result, item_result_with_outputs_str("Cropped 1 image.", {dir / "photo 2.png"}));
    const auto cropped = load_image(dir / "photo 2.png");
    ASSERT_TRUE(cropped.ok());
    EXPECT_EQ(cropped->width(), 30);
    EXPECT_EQ(cropped->height(), 40);
    // The crop starts at (10, 20), so its first pixel is the source's (10, 20) and its last, at
    // (29, 39), the source's (39, 59). The source was written without alpha; the fourth value is
    // the opaque 255 it reads back with.
    EXPECT_EQ(pixel(*cropped, 0, 0), (std::vector<int>{10, 20, 7, 255}));
    EXPECT_EQ(pixel(*cropped, 29, 39), (std::vector<int>{39, 59, 7, 255}));

    // The whole image is a valid rectangle.
    EXPECT_FALSE(run_tool("cropImage", {source}, {}, {"0", "0", "300", "300"}).failed());
}

TEST(ImageTools, ResizeReadsOnePositiveWholeNumber) {
    TempDir dir;
    const auto source = gradient_png(dir, "photo.png");
    for (const auto& values :
         std::vector<std::vector<std::string>>{{}, {"0"}, {"abc"}, {""}, {"-5"}, {"12.5"}}) {
        EXPECT_EQ(run_tool("resize", {source}, {}, values),
                  item_result_failed_str("Enter a maximum dimension in pixels."));
    }
    // Values after the first are not looked at, and the square source of 300 comes down to 30.
    const auto result = run_tool("resize", {source}, {}, {"+30", "ignored"});
    EXPECT_EQ(result, item_result_with_outputs_str("Resized 1 image.", {dir / "photo 2.png"}));
    EXPECT_EQ(load_image(dir / "photo 2.png")->width(), 30);
}

TEST(ImageTools, RotateTurnsAQuarterClockwise) {
    TempDir dir;
    test::write_png(test::solid_image(30, 10, {1, 1, 1}), dir / "wide.png");
    ConvertOptions options;
    // The test does not create this folder, so the tool has to. Nothing there is called wide.png
    // yet, and the output keeps the source's name without a number.
    options.output_directory = dir / "out";
    const auto result = run_tool("rotate", {dir / "wide.png"}, options, {});
    EXPECT_EQ(result, item_result_with_outputs_str("Rotated 1 image.", {dir / "out" / "wide.png"}));
    EXPECT_EQ(load_image(dir / "out" / "wide.png")->height(), 30);
}

TEST(ImageTools, CollageIsNamedCollageBesideTheFirstFile) {
    TempDir dir;
    fs::create_directory(dir / "b");
    test::write_png(test::solid_image(10, 10, {255, 0, 0}), dir / "a.png");
    test::write_png(test::solid_image(10, 10, {0, 255, 0}), dir / "b" / "b.png");

    const auto result = run_tool("collage", {dir / "a.png", dir / "b" / "b.png"}, {}, {});
    EXPECT_EQ(result, item_result_with_outputs_str("Created a collage.", {dir / "Collage.png"}));
    // The same selection again finds Collage.png taken and must number its output, not overwrite
    // the first.
    const auto again = run_tool("collage", {dir / "a.png", dir / "b" / "b.png"}, {}, {});
    EXPECT_EQ(again.outputs, std::vector<std::string>{(dir / "Collage 2.png").string()});
    EXPECT_EQ(load_image(dir / "Collage.png")->width(), 2 * 26 + 16);

    // The first file is readable and the second missing; the failed run must not leave the next
    // free name, Collage 3.png, behind.
    const auto missing = run_tool("collage", {dir / "a.png", dir / "none.png"}, {}, {});
    ASSERT_TRUE(missing.failed());
    EXPECT_FALSE(fs::exists(dir / "Collage 3.png"));
}

}  // namespace
}  // namespace orbel
