/*
 * These tests run images through loading, saving, alpha flattening, description, resizing,
 * rotation and collages, and judge the results by reading files back and probing single pixels.
 * Small synthetic pictures with known colours make the expected values exact, except where a lossy
 * format or a filter calls for a bound. Saving goes through a reserved output, so a name that is
 * already taken gets a counter, and a failed save must leave no new file behind. The batch
 * operations report a status, an error and a list of output paths, and the tests check these
 * together with what is on disk.
 */
#include "engine/image/images.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::pixel;
using test::read_file;
using test::TempDir;

// Saves through a reserved output named like `path` (its folder, stem and extension), as every
// caller does; the output is kept when saving succeeds.
Status save_as(const Image& image, const fs::path& path, double quality) {
    // extension() includes the dot, which substr(1) removes. Without an extension the string would
    // be empty and substr(1) would throw, hence the check first.
    const std::string extension = path.has_extension() ? path.extension().string().substr(1) : "";
    auto output = create_unique_output(path.parent_path(), path.stem().string(), "", extension);
    if (!output)
        return output.failure();
    // Returning here drops the output without keep(), so the reserved file is removed along with
    // the failure.
    if (auto saved = save_image(image, *output, quality); !saved)
        return saved;
    auto kept = output->keep();
    return kept ? Status() : kept.failure();
}

// 16 × 8: the left half fully transparent red, the right half opaque blue.
Image transparent_fixture() {
    // Values go in row by row, four bytes a pixel. The colour under the transparent half is red on
    // purpose: it shows whether a format blends the alpha or merely drops it.
    std::vector<uint8_t> values;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::vector<uint8_t> rgba =
                x < 8 ? std::vector<uint8_t>{255, 0, 0, 0} : std::vector<uint8_t>{0, 0, 255, 255};
            values.insert(values.end(), rgba.begin(), rgba.end());
        }
    }
    return test::image_from_pixels(16, 8, 4, values);
}

// Varied colours, so that the JPEG quality changes the bytes.
Image noisy_fixture() {
    std::vector<uint8_t> values;
    // A fixed seed gives the same picture on each run. Unsigned arithmetic wraps at 32 bits by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    uint32_t state = 12345;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        values.push_back(static_cast<uint8_t>(state >> 24));
    }
    return test::image_from_pixels(64, 64, 3, values);
}

TEST(ImageLoad, ChoosesTheDecoderByExtension) {
    TempDir dir;
    test::write_png(transparent_fixture(), dir / "real.png");
    // The bytes remain a valid PNG under both names, so a failure to load them can only come from
    // the extension.
    fs::copy_file(dir / "real.png", dir / "photo.jpg");
    fs::copy_file(dir / "real.png", dir / "photo.xyz");

    const auto png = load_image(dir / "real.png");
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png->width(), 16);
    EXPECT_EQ(png->bands(), 4);

    for (const char* name : {"photo.jpg", "photo.xyz", "missing.png"}) {
        const auto loaded = load_image(dir / name);
        ASSERT_FALSE(loaded.ok()) << name;
        EXPECT_TRUE(loaded.error().starts_with("Could not read " + (dir / name).string() + ": "))
            << loaded.error();
    }
    EXPECT_EQ(load_image(dir / "missing.png").error(),
              "Could not read " + (dir / "missing.png").string() +
                  ": No such file or directory (os error 2)");
}

TEST(ImageSave, WritesEachFormatWithItsColourLayout) {
    TempDir dir;
    const Image source = transparent_fixture();
    struct Case {
        const char* name;
        std::string_view magic;
        // Some formats put their mark behind other data: WebP has eight bytes of RIFF header
        // first, and AVIF a four-byte box size.
        size_t magic_offset;
    };
    // The ICO mark begins with zero bytes, so its length is given explicitly; built from a plain C
    // string it would be empty and match anything.
    const Case cases[] = {
        {"a.jpg", "\xFF\xD8\xFF", 0}, {"a.JPEG", "\xFF\xD8\xFF", 0},
        {"a.png", "\x89PNG", 0},      {"a.webp", "WEBP", 8},
        {"a.tiff", "II*", 0},         {"a.gif", "GIF8", 0},
        {"a.bmp", "BM", 0},           {"a.ico", std::string_view("\0\0\1\0", 4), 0},
        {"a.avif", "ftypavif", 4},
    };
    for (const auto& c : cases) {
        const auto saved = save_as(source, dir / c.name, 0.85);
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
        EXPECT_EQ(read_file(dir / c.name).substr(c.magic_offset, c.magic.size()), c.magic)
            << c.name;
    }

    // JPEG: transparent becomes white. BMP: alpha dropped, stored colour kept. PNG: alpha kept.
    const auto jpg = load_image(dir / "a.jpg");
    ASSERT_TRUE(jpg.ok());
    EXPECT_EQ(jpg->bands(), 3);
    // JPEG is lossy, so white is accepted from 250 upwards. Blending is what matters here: with
    // the alpha only dropped, this spot would be red and its green and blue near 0.
    for (int v : pixel(*jpg, 2, 2))
        EXPECT_GE(v, 250);
    const auto bmp = load_image(dir / "a.bmp");
    ASSERT_TRUE(bmp.ok()) << bmp.error();
    EXPECT_EQ(pixel(*bmp, 0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(*bmp, 12, 0), (std::vector<int>{0, 0, 255}));
    // The 14-byte file header is followed by the info header, whose depth field starts 14 bytes
    // in. A depth of 24 leaves no room for alpha.
    EXPECT_EQ(read_file(dir / "a.bmp")[28], 24);  // bits per pixel
    EXPECT_EQ(pixel(*load_image(dir / "a.png"), 0, 0), (std::vector<int>{255, 0, 0, 0}));
    EXPECT_EQ(pixel(*load_image(dir / "a.webp"), 12, 0), (std::vector<int>{0, 0, 255, 255}));
}

TEST(ImageSave, PngIsAlwaysEightBitRgba) {
    TempDir dir;
    // One band goes in and four must come out: the grey 90 is repeated for red, green and blue,
    // and an opaque alpha is added.
    const Image grey = test::solid_image(3, 3, {90});
    ASSERT_TRUE(save_as(grey, dir / "g.png", 0.85).ok());
    const auto loaded = load_image(dir / "g.png");
    EXPECT_EQ(loaded->bands(), 4);
    EXPECT_EQ(loaded->format(), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(pixel(*loaded, 1, 1), (std::vector<int>{90, 90, 90, 255}));
}

TEST(ImageSave, JpegQualityFollowsTheSetting) {
    TempDir dir;
    const Image photo = noisy_fixture();
    // The setting is multiplied by 100, rounded and held between 5 and 100. So 0.555 gives 56
    // rather than 55, 0.01 gives 1 and is raised to 5, and 2 gives 200 and is lowered to 100.
    const struct {
        double quality;
        int expected;
    } cases[] = {{0.85, 85}, {0.9, 90}, {0.01, 5}, {0, 5}, {-3, 5}, {2, 100}, {0.555, 56}};
    for (const auto& c : cases) {
        // The names must differ between cases. A taken name would send the save to a file with a
        // counter, and the comparison below would then read an earlier case's picture.
        const auto ours = dir / ("q" + std::to_string(c.quality) + ".jpg");
        const auto reference = dir / ("ref" + std::to_string(c.expected) + ".jpg");
        ASSERT_TRUE(save_as(photo, ours, c.quality).ok());
        // The reference comes straight from the library with the whole-number quality and without
        // metadata. Equal bytes therefore show that the same quality was used, not just a similar
        // one.
        photo.jpegsave(reference.c_str(),
                       Image::option()->set("Q", c.expected)->set("strip", true));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
        EXPECT_TRUE(read_file(ours) == read_file(reference)) << c.quality;
    }
}

TEST(ImageSave, RefusesExtensionsOutsideTheTable) {
    TempDir dir;
    const Image source = transparent_fixture();
    struct Case {
        const char* name;
        const char* message;
    };
    // "tiff" is accepted elsewhere in these tests, but "tif" is not. The message gives the
    // extension in lower case, and a name without one leaves nothing after the colon.
    const Case cases[] = {
        {"a.tif", "Unsupported image output format: tif"},
        {"a.TIF", "Unsupported image output format: tif"},
        {"noext", "Unsupported image output format: "},
        {"a.heic", "Unsupported image output format: heic"},
    };
    for (const auto& c : cases) {
        const auto saved = save_as(source, dir / c.name, 0.85);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.message);
        // save_as had already reserved this name when the format was refused, so its absence shows
        // that the reservation was taken back.
        EXPECT_FALSE(fs::exists(dir / c.name));
    }
}

TEST(ImageSave, ReportsWriteFailures) {
    TempDir dir;
    for (const char* name : {"a.png", "a.jpg", "a.tiff", "a.bmp"}) {
        const auto target = dir / name;
        // The file has to exist first, because the open below does not ask for it to be created.
        test::write_file(target, "");
        // A reserved file that cannot be written: every write through it fails.
        const ReservedOutput output({dir.path(), name}, FileDescriptor(),
                                    FileDescriptor(::open(target.c_str(), O_RDONLY | O_CLOEXEC)));
        const auto saved = save_image(transparent_fixture(), output, 0.85);
        ASSERT_FALSE(saved.ok()) << name;
        EXPECT_TRUE(saved.error().starts_with("Could not write " + target.string() + ": "))
            << saved.error();
    }
}

TEST(ImageSave, WritesTheReservedFileEvenWhenItsNameNowLinksElsewhere) {
    TempDir dir;
    const fs::path victim = dir / "victim.txt";
    test::write_file(victim, "precious");
    for (const char* extension : {"png", "jpg", "webp", "tiff", "gif", "bmp", "ico"}) {
        auto output = create_unique_output(dir.path(), "photo", "", extension);
        ASSERT_TRUE(output.ok()) << output.error();
        // Someone able to write in the folder swaps the reserved name for a link.
        fs::remove(output->path());
        fs::create_symlink(victim, output->path());

        ASSERT_TRUE(save_image(transparent_fixture(), *output, 0.85).ok()) << extension;
        EXPECT_EQ(read_file(victim), "precious") << extension;
        struct stat written {};
        // The size is read through the descriptor, since the path now leads to the victim. A size
        // above zero shows that the image reached the reserved file.
        ASSERT_EQ(::fstat(output->descriptor(), &written), 0);
        EXPECT_GT(written.st_size, 0) << extension;
    }
}

TEST(ImageFlatten, BlendsOntoWhiteInSinglePrecision) {
    struct Case {
        int alpha;
        int colour;
        // With a = alpha / 255 the result is colour × a + 255 × (1 − a), cut down to a whole
        // number. Alpha 200 over colour 100 gives 78.4 + 55 = 133.4, so 133. Alpha 128 over colour
        // 0 would be exactly 127 on paper but comes out as 126.
        int expected;
    };
    // 128/255 and 254/255 land just below a whole number in single precision and truncate.
    const Case cases[] = {{0, 0, 255},     {0, 200, 255}, {255, 7, 7}, {128, 0, 126},
                          {128, 200, 227}, {254, 0, 0},   {1, 0, 254}, {200, 100, 133}};
    for (const auto& c : cases) {
        // The casts are needed because a braced list of bytes does not accept an int variable
        // without one.
        const auto a = static_cast<uint8_t>(c.alpha);
        const auto v = static_cast<uint8_t>(c.colour);
        const Image flat = flatten_alpha(test::image_from_pixels(1, 1, 4, {v, v, v, a}));
        EXPECT_EQ(flat.bands(), 3);
        EXPECT_EQ(flat.format(), VIPS_FORMAT_UCHAR);
        EXPECT_EQ(pixel(flat, 0, 0), (std::vector<int>(3, c.expected)))
            << "alpha " << c.alpha << " colour " << c.colour;
    }
    // Grey without alpha comes out as the same colour in RGB.
    EXPECT_EQ(pixel(flatten_alpha(test::solid_image(1, 1, {77})), 0, 0),
              (std::vector<int>{77, 77, 77}));
}

}  // namespace
}  // namespace orbel

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::pixel;
using test::TempDir;

TEST(ImageDescribe, GivesSizeDimensionsAndFormat) {
    TempDir dir;
    test::write_png(test::solid_image(10, 20, {1, 2, 3}), dir / "a.png");
    // Pad to exactly 1536 bytes; decoders stop at the end of the image data.
    const auto png = test::read_file(dir / "a.png");
    // Must hold before the padding below: with a larger file the unsigned subtraction would wrap
    // to a huge length.
    ASSERT_LT(png.size(), 1536u);
    test::write_file(dir / "a.png", png + std::string(1536 - png.size(), '\0'));
    // 1536 / 1024 = 1.5, so a KB counts 1024 bytes here. The number is padded with spaces on the
    // left.
    EXPECT_EQ(describe_image(dir / "a.png"), "     1.5 KB\n10 \u00D7 20 px\nPng");

    // Decoding follows the extension, so a PNG named .jpg gets only the size line.
    fs::copy_file(dir / "a.png", dir / "picture.jpg");
    EXPECT_EQ(describe_image(dir / "picture.jpg"), "     1.5 KB");
    // Without a file there is not even a size to give, so the description is empty and carries no
    // error text.
    EXPECT_EQ(describe_image(dir / "missing.png"), "");
}

// Loads an output back for probing. A failed load is recorded with its error text, so the test log
// tells why.
Image resized(const fs::path& path) {
    auto image = load_image(path);
    EXPECT_TRUE(image.ok()) << image.error();
    return *image;
}

TEST(ImageResize, ScalesTheLongestSideAndWritesPng) {
    TempDir dir;
    struct Case {
        const char* name;
        int width, height;
        int expected_width, expected_height;
        uint32_t longest;
    };
    // The shorter side follows in proportion and is rounded: 200 × 1000 / 300 = 666.7 gives 667.
    // It does not drop below one pixel: 4 × 50 / 1000 = 0.2 gives 1. A picture that already has
    // the wanted size is still written out as a new file.
    const Case cases[] = {
        {"big.jpg", 4000, 3000, 1000, 750, 1000},
        {"small.png", 300, 200, 1000, 667, 1000},
        {"same.png", 1000, 400, 1000, 400, 1000},
        {"thin.png", 4, 1000, 1, 50, 50},
    };
    for (const auto& c : cases) {
        const Image source = test::solid_image(c.width, c.height, {10, 200, 30});
        // The decoder is chosen by extension, so the .jpg source has to hold real JPEG data.
        if (std::string_view(c.name).ends_with(".jpg"))
            source.jpegsave((dir / c.name).c_str());
        else
            test::write_png(source, dir / c.name);
        const auto result = resize_images({dir / c.name}, c.longest, std::nullopt);
        ASSERT_FALSE(result.failed()) << *result.error;
        EXPECT_EQ(result.status, "Resized 1 image.");
        ASSERT_EQ(result.outputs.size(), 1u);
        const Image out = resized(result.outputs[0]);
        EXPECT_EQ(out.width(), c.expected_width) << c.name;
        EXPECT_EQ(out.height(), c.expected_height) << c.name;
        // The sources have three bands; the fourth comes from saving as PNG.
        EXPECT_EQ(out.bands(), 4) << c.name;
    }
    // big.jpg → big.png; small.png already exists, so its output is "small 2.png".
    EXPECT_TRUE(fs::exists(dir / "big.png"));
    EXPECT_TRUE(fs::exists(dir / "small 2.png"));
}

TEST(ImageResize, EnlargesWithTheThreeLobedLanczosFilter) {
    TempDir dir;
    // A bright dot on grey, 15 × 1, enlarged four times.
    std::vector<uint8_t> values(15, 100);
    // Pixel 7 is the middle of 15, so the enlarged row has to be symmetric about its own middle.
    values[7] = 200;
    test::write_png(test::image_from_pixels(15, 1, 1, values), dir / "dot.png");
    const auto result = resize_images({dir / "dot.png"}, 60, dir / "out");
    ASSERT_FALSE(result.failed()) << *result.error;
    const Image out = resized(dir / "out" / "dot.png");
    ASSERT_EQ(out.width(), 60);
    // A single row grows by the same factor of four as the width.
    ASSERT_EQ(out.height(), 4);
    // The dot's centre lies between outputs 29 and 30; 2.375 source pixels away the third lobe
    // lifts the grey, where a two-pixel cubic kernel would leave it untouched.
    EXPECT_GT(pixel(out, 20, 0)[0], 101);
    // The outputs are 60 wide, so 20 and 39 mirror each other (20 + 39 = 59) and lie equally far
    // from the dot. A filter shifted by a fraction of a pixel would make them differ.
    EXPECT_EQ(pixel(out, 20, 0), pixel(out, 39, 0));
    // Output 0 has its centre 29.5 / 4 = 7.375 source pixels from the dot, well outside the three
    // lobes, so the grey stays exactly as it was.
    EXPECT_EQ(pixel(out, 0, 0)[0], 100);
    // Output 29 is only 0.125 source pixels from the dot's centre and so keeps most of its
    // brightness.
    EXPECT_GT(pixel(out, 29, 0)[0], 180);
}

// RGBA of sharp saw-tooth colours, which ring and clamp at 0 and 255 when enlarged, and a saw-tooth
// alpha.
Image saw_fixture(int width, int height) {
    std::vector<uint8_t> values;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The steps of 37, 91 and 50 wrap at 256, which makes the sharp jumps. Pixel (1, 1)
            // gets 128, 178 and 228.
            for (int b = 0; b < 3; ++b)
                values.push_back(static_cast<uint8_t>((x * 37 + y * 91 + b * 50) % 256));
            // Falls by 6 a column from 255 to 21, then jumps back up at every 40th column. It does
            // not reach 0, so each source pixel keeps some opacity.
            values.push_back(static_cast<uint8_t>(255 - 6 * (x % 40)));
        }
    }
    return test::image_from_pixels(width, height, 4, values);
}

TEST(ImageResize, EnlargedValuesDoNotDependOnWhereTheWorkIsSplit) {
    // The output is computed in pieces of up to 128 × 128, on several threads; the expected
    // values are those of a plain whole-picture pass, taken at and around piece borders. Both
    // axes enlarged, then only the width, then only the height.
    struct Point {
        int x, y;
        std::vector<int> rgba;
    };
    struct Case {
        int width, height;
        uint32_t longest;
        int out_width, out_height;
        std::vector<Point> points;
    };
    // The points sit on both sides of the borders at 128 and 256 and in the corners. For 40 × 30
    // the height is 30 × 333 / 40 = 249.75, so 250, and (332, 249) is the last pixel. For 200 × 3
    // the height is 3 × 201 / 200 = 3.015 and stays 3, so only the width is enlarged; the last
    // case is the same turned on its side.
    const Case cases[] = {
        {40,
         30,
         333,
         333,
         250,
         {{0, 0, {0, 33, 71, 255}},
          {127, 127, {81, 161, 252, 166}},
          {128, 128, {111, 176, 241, 165}},
          {255, 0, {65, 126, 250, 74}},
          {256, 249, {196, 255, 0, 73}},
          {332, 249, {255, 0, 54, 20}},
          {200, 64, {225, 0, 77, 113}}}},
        {200,
         3,
         201,
         201,
         3,
         {{127, 1, {154, 231, 171, 217}},
          {128, 2, {0, 88, 130, 211}},
          {200, 0, {195, 245, 39, 21}}}},
        {3,
         200,
         201,
         3,
         201,
         {{1, 127, {180, 31, 108, 249}},
          {2, 128, {173, 223, 157, 243}},
          {0, 200, {189, 239, 33, 255}}}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps the output name at saw.png. In a shared one the
        // second result would get a counter, and the first picture would be probed again.
        TempDir dir;
        test::write_png(saw_fixture(c.width, c.height), dir / "saw.png");
        const auto result = resize_images({dir / "saw.png"}, c.longest, dir / "out");
        ASSERT_FALSE(result.failed()) << *result.error;
        const Image out = resized(dir / "out" / "saw.png");
        ASSERT_EQ(out.width(), c.out_width);
        ASSERT_EQ(out.height(), c.out_height);
        // Exact equality is intended: a piece computed with slightly different positions or
        // rounding would show as a step at its border.
        for (const auto& p : c.points)
            EXPECT_EQ(pixel(out, p.x, p.y), p.rgba)
                << c.width << " x " << c.height << " at " << p.x << ", " << p.y;
    }
}

TEST(ImageResize, StopsAtTheFirstFailureWithoutReservingForIt) {
    TempDir dir;
    test::write_png(test::solid_image(20, 10, {0, 0, 0}), dir / "a.png");
    test::write_file(dir / "broken.png", "not a png");
    const auto result = resize_images({dir / "a.png", dir / "broken.png"}, 10, dir / "out");
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.status, "Failed");
    // The first image was already finished and stays on disk, as checked below, yet a failed run
    // lists no outputs at all.
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_TRUE(result.error->starts_with("Could not read " + (dir / "broken.png").string()));
    EXPECT_TRUE(fs::exists(dir / "out" / "a.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.png"));
}

TEST(ImageRotate, TurnsByQuarterTurnsAndKeepsTheExtension) {
    TempDir dir;
    // 30 × 10, black with a white top-left pixel.
    std::vector<uint8_t> values(30 * 10 * 3, 0);
    // A single white pixel in one corner tells the turns apart, where a plain or symmetric picture
    // could not.
    values[0] = values[1] = values[2] = 255;
    test::write_png(test::image_from_pixels(30, 10, 3, values), dir / "photo.png");

    const auto quarter = rotate_images({dir / "photo.png"}, 90, std::nullopt);
    ASSERT_FALSE(quarter.failed()) << *quarter.error;
    EXPECT_EQ(quarter.status, "Rotated 1 image.");
    // The source itself holds photo.png in the same folder, so the first free name is "photo
    // 2.png".
    EXPECT_EQ(quarter.outputs, std::vector<std::string>{(dir / "photo 2.png").string()});
    const Image turned = resized(dir / "photo 2.png");
    EXPECT_EQ(turned.width(), 10);
    EXPECT_EQ(turned.height(), 30);
    // Width and height swap, so the new right edge is column 9. A clockwise turn moves (0, 0) to
    // (9, 0).
    EXPECT_EQ(pixel(turned, 9, 0)[0], 255);  // top-left became top-right
    EXPECT_EQ(pixel(turned, 0, 0)[0], 0);

    const auto minus = rotate_images({dir / "photo.png"}, -90, std::nullopt);
    const auto three = rotate_images({dir / "photo.png"}, 270, std::nullopt);
    // A turn by −90 is the same as one by 270, down to the bytes of the file. The two runs write
    // to separate names, because each takes the next free counter.
    EXPECT_EQ(test::read_file(minus.outputs.at(0)), test::read_file(three.outputs.at(0)));
    // Turned the other way, the top-left pixel ends at the bottom left, in row 29 of 30.
    EXPECT_EQ(pixel(resized(minus.outputs.at(0)), 0, 29)[0], 255);

    // An angle that is no quarter turn is not an error: the picture is saved again unturned, with
    // its width and its white corner in place.
    const auto odd = rotate_images({dir / "photo.png"}, 45, std::nullopt);
    const Image copy = resized(odd.outputs.at(0));
    EXPECT_EQ(copy.width(), 30);
    EXPECT_EQ(pixel(copy, 0, 0)[0], 255);
}

TEST(ImageRotate, TifSourceFailsAtSavingAndTakesTheReservedFileBack) {
    TempDir dir;
    // The source can be read as .tif. The failure comes later, since rotation keeps the extension
    // and saving accepts only "tiff".
    test::solid_image(4, 4, {1, 2, 3}).tiffsave((dir / "scan.tif").c_str());
    const auto result = rotate_images({dir / "scan.tif"}, 90, std::nullopt);
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(*result.error, "Unsupported image output format: tif");
    // The name was reserved before saving failed, with a counter because scan.tif is the source.
    // The empty file must not stay behind.
    EXPECT_FALSE(fs::exists(dir / "scan 2.tif"));
}

// The collage streams its pictures and is read once from top to bottom; the probes below jump
// about, so it is decoded into memory first.
Result<Image> collage_of(const std::vector<fs::path>& paths) {
    auto collage = combine_images(paths);
    if (!collage)
        return collage;
    return collage->copy_memory();
}

TEST(ImageCollage, LaysOutCellsOnWhite) {
    TempDir dir;
    test::write_png(test::solid_image(100, 50, {255, 0, 0}), dir / "wide.png");
    test::write_png(test::solid_image(100, 100, {0, 255, 0}), dir / "square.png");
    test::write_png(test::solid_image(50, 50, {0, 0, 255, 128}), dir / "small.png");

    const auto one = collage_of({dir / "wide.png"});
    ASSERT_TRUE(one.ok()) << one.error();
    // A margin of 16 runs around the picture: 16 + 100 + 16 = 132 across and 16 + 50 + 16 = 82
    // down.
    EXPECT_EQ(one->width(), 132);
    EXPECT_EQ(one->height(), 82);
    EXPECT_EQ(pixel(*one, 15, 15), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixel(*one, 16, 16), (std::vector<int>{255, 0, 0}));
    // Column 115 and row 65 are the picture's last ones (16 + 100 − 1 and 16 + 50 − 1); one step
    // further on, the margin must be white again.
    EXPECT_EQ(pixel(*one, 115, 65), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(*one, 116, 66), (std::vector<int>{255, 255, 255}));

    // The half-transparent blue is enlarged to 100 × 100 at (132, 16); alpha is dropped.
    const auto two = collage_of({dir / "square.png", dir / "small.png"});
    ASSERT_TRUE(two.ok()) << two.error();
    // Two cells side by side share the gap between them: 16 + 100 + 16 + 100 + 16 = 248. The
    // height is that of one row, 132.
    EXPECT_EQ(two->width(), 248);
    EXPECT_EQ(two->height(), 132);
    EXPECT_EQ(two->bands(), 3);
    EXPECT_EQ(pixel(*two, 131, 60), (std::vector<int>{255, 255, 255}));
    // Full blue shows that the alpha was dropped. Blended onto white at alpha 128, red and green
    // would be near 127 instead of 0.
    EXPECT_EQ(pixel(*two, 132, 16), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(*two, 231, 115), (std::vector<int>{0, 0, 255}));

    // Five images: 3 columns, 2 rows.
    const auto five = collage_of(
        {dir / "wide.png", dir / "wide.png", dir / "wide.png", dir / "wide.png", dir / "wide.png"});
    // Each cell counts together with one gap of 16, and a last margin closes the row: 3 × 116 + 16
    // = 364 across and 2 × 66 + 16 = 148 down. The sixth cell has no picture but still takes up
    // its place.
    EXPECT_EQ(five->width(), 3 * 116 + 16);
    EXPECT_EQ(five->height(), 2 * 66 + 16);

    // An empty list is refused with its own message, before there is a cell size to work out.
    EXPECT_EQ(collage_of({}).error(), "Nothing to combine.");
    EXPECT_TRUE(collage_of({dir / "wide.png", dir / "none.png"})
                    .error()
                    .starts_with("Could not read " + (dir / "none.png").string()));
}

TEST(ImageCollage, CentresAPictureSmallerThanItsCellRoundingDown) {
    TempDir dir;
    test::write_png(test::solid_image(100, 100, {0, 255, 0}), dir / "square.png");
    test::write_png(test::solid_image(100, 49, {255, 0, 0}), dir / "wide.png");
    test::write_png(test::solid_image(33, 100, {0, 0, 255}), dir / "tall.png");

    // Cells are 100 × 100 in two columns and two rows. Neither picture can grow without leaving
    // its cell, so each keeps its size, half of the room left over on the side before it.
    const auto collage = collage_of({dir / "square.png", dir / "wide.png", dir / "tall.png"});
    ASSERT_TRUE(collage.ok()) << collage.error();
    // Three pictures take two columns and two rows, so both sides come to 16 + 100 + 16 + 100 + 16
    // = 248.
    ASSERT_EQ(collage->width(), 248);
    ASSERT_EQ(collage->height(), 248);
    const std::vector<int> white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};
    struct Probe {
        int x, y;
        std::vector<int> colour;
    };
    // The probes come in pairs, one just outside an edge and one just inside. Wide covers rows 41
    // to 41 + 49 − 1 = 89, and tall covers columns 49 to 49 + 33 − 1 = 81. Rounding the spare room
    // up would shift both by one pixel and turn (132, 41) and (49, 132) white.
    const Probe probes[] = {
        // wide at (132, 16 + ⌊51 / 2⌋ = 41), 100 × 49
        {132, 40, white},
        {132, 41, red},
        {231, 89, red},
        {231, 90, white},
        // tall at (16 + ⌊67 / 2⌋ = 49, 132), 33 × 100
        {48, 132, white},
        {49, 132, blue},
        {81, 231, blue},
        {82, 231, white},
    };
    for (const auto& p : probes)
        EXPECT_EQ(pixel(*collage, p.x, p.y), p.colour) << p.x << ", " << p.y;
}

}  // namespace
}  // namespace orbel
