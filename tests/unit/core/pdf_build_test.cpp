/*
 * Checks the PDF that images_to_pdf builds from PNG files, by searching its raw bytes and by
 * reading it back with qpdf. Each test writes its own PNGs into a temporary folder, converts them,
 * then looks up objects by fixed number, so the numbering is part of what is tested. JPEG streams
 * are taken out undecoded and opened again with libvips to check their pixels and metadata. The
 * last test covers input that can't be loaded or encoded, and what then happens to an existing
 * output file.
 */
#include "engine/pdf_build.hpp"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>

#include "engine/images.hpp"
#include "pdf_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

std::filesystem::path write_png(const std::filesystem::path& path, int width, int height,
                                std::vector<double> pixel = {40, 80, 120}) {
    // The length of `pixel` sets the band count: three values give RGB, four add alpha. Adding the
    // values yields a floating-point image, hence the cast back to 8 bits.
    auto image =
        (Image::black(width, height, Image::option()->set("bands", int(pixel.size()))) + pixel)
            .cast(VIPS_FORMAT_UCHAR);
    image.pngsave(path.c_str());
    return path;
}

std::string stream_bytes(QPDFObjectHandle stream) {
    // Raw means with the stream's filter still applied, so an image stream comes out as a complete
    // JPEG.
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(ImagesToPdf, OneImageMakesFiveNumberedObjects) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(images_to_pdf({write_png(dir / "photo.png", 1600, 1200)}, out).ok());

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
    EXPECT_TRUE(content.getDict().getKey("/Filter").isNull());
    // The matrix stretches the unit square an image is drawn in to the MediaBox size, one point
    // per pixel.
    EXPECT_EQ(stream_bytes(content), "q\n1600 0 0 1200 0 0 cm\n/Im0 Do\nQ");
    auto page = pdf->getObjectByID(4, 0);
    EXPECT_TRUE(page.getKey("/Type").isNameAndEquals("/Page"));
    EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 1600 1200 ]");
    EXPECT_EQ(page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getObjGen(),
              QPDFObjGen(2, 0));
    EXPECT_TRUE(pdf->getObjectByID(5, 0).getKey("/Type").isNameAndEquals("/Catalog"));

    // The JPEG keeps full colour resolution and the JFIF header states no physical size.
    const auto jpeg = stream_bytes(pdf->getObjectByID(2, 0));
    // The JFIF density fields follow 13 bytes of markers, length, identifier and version: unit 0,
    // then 1 by 1. The explicit length keeps the zero bytes in the expected string.
    EXPECT_EQ(jpeg.substr(13, 5), std::string("\0\0\1\0\1", 5));
    auto decoded = Image::new_from_buffer(jpeg, "");
    EXPECT_EQ(decoded.get_string("jpeg-chroma-subsample"), std::string("4:4:4"));
}

TEST(ImagesToPdf, PagesFollowTheImagesWithTheCatalogLast) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    ASSERT_TRUE(images_to_pdf({write_png(dir / "a.png", 30, 20), write_png(dir / "b.png", 40, 20),
                               write_png(dir / "c.png", 50, 20)},
                              out)
                    .ok());
    auto pdf = test::read_pdf(out);
    // Object 1 is the page tree and each image takes three numbers, its page last: 4, 7, 10. The
    // catalog follows as 11.
    EXPECT_EQ(pdf->getObjectByID(1, 0).getKey("/Kids").unparse(), "[ 4 0 R 7 0 R 10 0 R ]");
    EXPECT_EQ(pdf->getTrailer().getKey("/Root").getObjGen(), QPDFObjGen(11, 0));
    // The widths differ so that a page's box tells which image it holds: 50 belongs to c.png.
    EXPECT_EQ(pdf->getObjectByID(10, 0).getKey("/MediaBox").unparse(), "[ 0 0 50 20 ]");
}

TEST(ImagesToPdf, TransparencyBecomesWhite) {
    test::TempDir dir;
    const auto out = dir / "out.pdf";
    // Fully transparent black: if alpha were merely dropped, the page would come out black.
    ASSERT_TRUE(images_to_pdf({write_png(dir / "clear.png", 16, 16, {0, 0, 0, 0})}, out).ok());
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

    // The bad file sits between good ones, so the failure comes after an image that loads.
    auto unreadable = images_to_pdf({first, dir / "broken.png", first}, out);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), load_image(dir / "broken.png").error());
    EXPECT_EQ(std::filesystem::file_size(out), 0u);

    // JPEG stores each side in 16 bits, at most 65535, so this PNG loads but can't be encoded.
    const auto wide = write_png(dir / "wide.png", 70000, 1);
    auto too_wide = images_to_pdf({wide}, out);
    ASSERT_FALSE(too_wide.ok());
    EXPECT_TRUE(too_wide.error().starts_with("Could not encode " + wide.string() + ": "))
        << too_wide.error();
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

}  // namespace
}  // namespace orbel
