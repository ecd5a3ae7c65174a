/*
 * Turns small generated PNG files into PDFs and checks the result at three depths: the bytes of
 * the file, the objects qpdf parses from it, and the JPEG embedded for each image. The tests
 * depend on a fixed numbering, with the page tree as object 1, then image, content and page for
 * each input, and the catalog last. They fetch objects by these numbers, so a change in the
 * writing order breaks them even if the PDF stays valid. JPEG checks take the undecoded image
 * stream and either split it into segments or decode it with libvips.
 */
#include "engine/pdf/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include <qpdf/Buffer.hh>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/image/images.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

// The number of values in the pixel sets the number of bands, so four values give an image with
// alpha. Adding them to the black image yields floating-point bands, which the cast brings back to
// 8 bits. Returning the path lets a call stand directly in the list of inputs.
std::filesystem::path write_png(const std::filesystem::path& path, int width, int height,
                                std::vector<double> pixel = {40, 80, 120}) {
    auto image =
        (Image::black(width, height, Image::option()->set("bands", int(pixel.size()))) + pixel)
            .cast(VIPS_FORMAT_UCHAR);
    image.pngsave(path.c_str());
    return path;
}

// Raw data is the stream before its filters are undone, so for a /DCTDecode image it is the
// complete JPEG. The copy takes an explicit size because the data contains zero bytes, and it
// stays valid after the qpdf buffer is released.
std::string stream_bytes(QPDFObjectHandle stream) {
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(ImagesToPdf, OneImageMakesFiveNumberedObjects) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(
        images_to_pdf({write_png(dir / "photo.png", 1600, 1200)}, test::OutputAt(out)).ok());

    // These checks read the file itself, since parsing would hide spacing and key order.
    // Cross-reference streams need PDF 1.5, which ties the header to the /XRef object. The image
    // pattern ends before the length, which varies with the compressed size.
    const std::string bytes = test::read_file(out);
    EXPECT_TRUE(bytes.starts_with("%PDF-1.5\n"));
    EXPECT_NE(bytes.find("/Type /XRef"), std::string::npos);
    EXPECT_NE(bytes.find("2 0 obj\n<< /Type /XObject /Subtype /Image /Width 1600 /Height 1200 "
                         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length "),
              std::string::npos);

    auto pdf = test::read_pdf(out);
    EXPECT_EQ(pdf->getTrailer().getKey("/Root").getObjGen(), QPDFObjGen(5, 0));
    auto tree = pdf->getObjectByID(1, 0);
    EXPECT_TRUE(tree.getKey("/Type").isNameAndEquals("/Pages"));
    EXPECT_EQ(tree.getKey("/Count").getIntValue(), 1);
    auto content = pdf->getObjectByID(3, 0);
    // Without a filter the raw stream is the operator text itself. The matrix stretches the unit
    // square of the image to 1600 by 1200, the size of the MediaBox, so one pixel covers one
    // point.
    EXPECT_TRUE(content.getDict().getKey("/Filter").isNull());
    EXPECT_EQ(stream_bytes(content), "q\n1600 0 0 1200 0 0 cm\n/Im0 Do\nQ");
    auto page = pdf->getObjectByID(4, 0);
    EXPECT_TRUE(page.getKey("/Type").isNameAndEquals("/Page"));
    EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 1600 1200 ]");
    EXPECT_EQ(page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getObjGen(),
              QPDFObjGen(2, 0));
    EXPECT_TRUE(pdf->getObjectByID(5, 0).getKey("/Type").isNameAndEquals("/Catalog"));

    // The JPEG keeps full colour resolution and the JFIF header states no physical size.
    const auto jpeg = stream_bytes(pdf->getObjectByID(2, 0));
    // The offset skips the start marker (2 bytes), the APP0 marker and length (4), the identifier
    // "JFIF" with its zero (5) and the version (2). What follows is unit 0, meaning no unit, and
    // densities 1 and 1. The explicit 5 keeps the string from ending at its first zero byte.
    EXPECT_EQ(jpeg.substr(13, 5), std::string("\0\0\1\0\1", 5));
    auto decoded = Image::new_from_buffer(jpeg, "");
    EXPECT_EQ(decoded.get_string("jpeg-chroma-subsample"), std::string("4:4:4"));
}

// The marker and payload of each segment of a JPEG, up to and including its first scan header.
std::vector<std::pair<int, std::string>> jpeg_segments(const std::string& jpeg) {
    std::vector<std::pair<int, std::string>> segments;
    // Skips the two-byte start-of-image marker, which has no length field.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<uint8_t>(jpeg[at + 1]);
        // The length is big-endian and counts its own two bytes but not the marker. A length of 16
        // therefore means 14 bytes of payload, and the next segment starts 18 bytes after this
        // one.
        const size_t length =
            (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
        segments.emplace_back(marker, jpeg.substr(at + 4, length - 2));
        // Compressed data follows the scan header without a length, so walking by segments cannot
        // go on from here.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

// Going through uint8_t keeps bytes from 0x80 up positive: 0xFF becomes 255, not -1 as it would
// where char is signed.
std::vector<int> bytes_of(std::string_view text) {
    return std::vector<int>(reinterpret_cast<const uint8_t*>(text.data()),
                            reinterpret_cast<const uint8_t*>(text.data()) + text.size());
}

TEST(ImagesToPdf, JpegIsBaselineWithTheStandardTablesAtQuality85) {
    // The example tables of the JPEG standard (Annex K), quantisation in natural order.
    const int luminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                               58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                               22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                               77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                               103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    // All entries are 99 except the thirteen set below by natural index, which is row × 8 +
    // column: index 11 is row 1, column 3.
    int chrominance[64];
    std::fill(std::begin(chrominance), std::end(chrominance), 99);
    for (const auto& [at, value] : std::vector<std::pair<int, int>>{{0, 17},
                                                                    {1, 18},
                                                                    {2, 24},
                                                                    {3, 47},
                                                                    {8, 18},
                                                                    {9, 21},
                                                                    {10, 26},
                                                                    {11, 66},
                                                                    {16, 24},
                                                                    {17, 26},
                                                                    {18, 56},
                                                                    {24, 47},
                                                                    {25, 66}})
        chrominance[at] = value;
    // Maps a position in the file to a natural index. Position 2 holds index 8, the first entry of
    // the second row.
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Quality 85 scales by 200 - 2 × 85 = 30 percent, rounded to nearest: 16 becomes 530 / 100 = 5
    // and 99 becomes 3020 / 100 = 30. The result is in zigzag order, as a JPEG stores it.
    const auto quality_85 = [&](const int* table) {
        std::vector<int> scaled;
        for (const int natural : zigzag)
            scaled.push_back(std::max(1, (table[natural] * 30 + 50) / 100));
        return scaled;
    };
    const std::vector<int> ac_luminance_values = {
        0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
        0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
        0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
        0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
        0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
        0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
        0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
        0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
        0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
        0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
        0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
    const std::vector<int> ac_chrominance_values = {
        0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
        0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
        0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
        0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
        0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
        0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
        0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
        0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
        0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
        0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
        0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
    // Joins the sixteen counts of codes per length with the values in code order, the layout of a
    // table in the file after its leading byte.
    const auto huffman = [](std::vector<int> bits, const std::vector<int>& values) {
        bits.insert(bits.end(), values.begin(), values.end());
        return bits;
    };
    std::vector<int> dc_values(12);
    std::iota(dc_values.begin(), dc_values.end(), 0);
    // The key is that leading byte: high digit 0 for DC or 1 for AC, low digit the table number.
    // The counts must add up to the number of values, 12 for each DC table and 162 for each AC
    // table.
    const std::map<int, std::vector<int>> standard_huffman = {
        {0x00, huffman({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, dc_values)},
        {0x01, huffman({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, dc_values)},
        {0x10, huffman({0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, ac_luminance_values)},
        {0x11, huffman({0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, ac_chrominance_values)},
    };

    test::TempDir dir;
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(images_to_pdf({write_png(dir / "photo.png", 40, 30)}, test::OutputAt(out)).ok());
    const auto segments = jpeg_segments(stream_bytes(test::read_pdf(out)->getObjectByID(2, 0)));

    std::vector<int> frames;
    std::map<int, std::vector<int>> quantisation;
    std::map<int, std::vector<int>> tables;
    for (const auto& [marker, payload] : segments) {
        EXPECT_NE(marker, 0xE1) << "EXIF";
        EXPECT_NE(marker, 0xE2) << "ICC";
        // Markers 0xC0 to 0xCF announce frames, except 0xC4 (Huffman tables), 0xC8 (reserved) and
        // 0xCC (arithmetic coding conditions).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            // The last number of each component picks its quantisation table: 0 for the first, 1
            // for the other two.
            frames.push_back(marker);
            // 8 bits, 30 rows, 40 columns, components 1 to 3 each sampled 1 by 1.
            EXPECT_EQ(bytes_of(payload),
                      (std::vector<int>{8, 0, 30, 0, 40, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
        }
        if (marker == 0xDB) {
            // One segment may hold several tables, each a byte of precision and number plus 64
            // entries. At 8-bit precision that byte is just the number, so the keys come out as 0
            // and 1.
            for (size_t at = 0; at + 65 <= payload.size(); at += 65)
                quantisation[static_cast<uint8_t>(payload[at])] =
                    bytes_of(std::string_view(payload).substr(at + 1, 64));
        }
        if (marker == 0xC4) {
            for (size_t at = 0; at + 17 <= payload.size();) {
                const auto counts = bytes_of(std::string_view(payload).substr(at + 1, 16));
                // The table's size follows from its own counts: 17 + 12 = 29 bytes for DC, 17 +
                // 162 = 179 for AC. The leading byte becomes the key and is left out of the stored
                // value, to match the expected layout.
                const size_t length = 17 + std::accumulate(counts.begin(), counts.end(), size_t{0});
                tables[static_cast<uint8_t>(payload[at])] =
                    bytes_of(std::string_view(payload).substr(at + 1, length - 1));
                at += length;
            }
        }
    }
    EXPECT_EQ(frames, std::vector<int>{0xC0});  // baseline sequential only
    // Comparing whole maps also fails on a missing or surplus table.
    EXPECT_EQ(quantisation, (std::map<int, std::vector<int>>{{0, quality_85(luminance)},
                                                             {1, quality_85(chrominance)}}));
    EXPECT_EQ(tables, standard_huffman);
}

TEST(ImagesToPdf, PagesFollowTheImagesWithTheCatalogLast) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(images_to_pdf({write_png(dir / "a.png", 30, 20), write_png(dir / "b.png", 40, 20),
                               write_png(dir / "c.png", 50, 20)},
                              test::OutputAt(out))
                    .ok());
    auto pdf = test::read_pdf(out);
    // Each image takes three numbers, with its page third: 4, 7 and 10. The catalog follows at 3 ×
    // 3 + 2 = 11. The different widths show which image a page belongs to; 50 on the last page
    // means the third.
    EXPECT_EQ(pdf->getObjectByID(1, 0).getKey("/Kids").unparse(), "[ 4 0 R 7 0 R 10 0 R ]");
    EXPECT_EQ(pdf->getTrailer().getKey("/Root").getObjGen(), QPDFObjGen(11, 0));
    EXPECT_EQ(pdf->getObjectByID(10, 0).getKey("/MediaBox").unparse(), "[ 0 0 50 20 ]");
}

TEST(ImagesToPdf, TransparencyBecomesWhite) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    // The pixels are black under zero alpha, so merely dropping the alpha band would give 0 here
    // instead of white. The bound of 250 leaves room for JPEG loss.
    ASSERT_TRUE(
        images_to_pdf({write_png(dir / "clear.png", 16, 16, {0, 0, 0, 0})}, test::OutputAt(out))
            .ok());
    auto pdf = test::read_pdf(out);
    // The decoder reads the bytes lazily: they must outlive the image.
    const auto jpeg = stream_bytes(pdf->getObjectByID(2, 0));
    auto decoded = Image::new_from_buffer(jpeg, "");
    const auto pixel = decoded.getpoint(8, 8);
    for (double channel : pixel)
        EXPECT_GE(channel, 250);
}

TEST(ImagesToPdf, FailuresLeaveTheOutputUntouched) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    test::write_file(out, "");
    test::write_file(dir / "broken.png", "not an image");
    const auto first = write_png(dir / "a.png", 10, 10);

    // The broken file stands between two good ones, so the failure comes when an earlier input
    // could already have been handled.
    auto unreadable = images_to_pdf({first, dir / "broken.png", first}, test::OutputAt(out));
    ASSERT_FALSE(unreadable.ok());
    // The loader's message has to come through unchanged, with nothing added by the PDF step.
    EXPECT_EQ(unreadable.error(), load_image(dir / "broken.png").error());
    // file_size throws when the file does not exist, so this also fails if the output was removed.
    EXPECT_EQ(std::filesystem::file_size(out), 0u);

    // A PNG can be 70000 pixels wide, but JPEG stores each side in 16 bits, at most 65535. The
    // image therefore loads and fails only when encoded, which reaches the other error path.
    const auto wide = write_png(dir / "wide.png", 70000, 1);
    auto too_wide = images_to_pdf({wide}, test::OutputAt(out));
    ASSERT_FALSE(too_wide.ok());
    // Only the start is compared, because the reason after the colon comes from the encoder.
    EXPECT_TRUE(too_wide.error().starts_with("Could not encode " + wide.string() + ": "))
        << too_wide.error();
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

}  // namespace
}  // namespace orbel
