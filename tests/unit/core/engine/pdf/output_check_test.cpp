// Every PDF this program writes must be a well-formed file: qpdf's own checker reads each one
// and must find no fault (offsets, stream lengths, cross-reference streams and tables).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/image/images.hpp"
#include "engine/pdf/build.hpp"
#include "engine/pdf/pages.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

// qpdf --check's verdict and its report.
std::pair<int, std::string> qpdf_check(const std::filesystem::path& pdf) {
    // The path stands between single quotes for the shell, so spaces are fine but the path must
    // not hold a single quote. Standard error is joined to the output because warnings have to
    // reach the report as well.
    const std::string command = "qpdf --check '" + pdf.string() + "' 2>&1";
    std::string report;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "could not start qpdf"};
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. The bytes are added by count,
    // as the buffer has no terminating NUL.
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        report.append(buffer, got);
    // pclose waits for qpdf and returns a wait status, not the plain exit code; it is 0 when qpdf
    // exited normally with code 0, which is the value expect_clean compares with.
    return {::pclose(pipe), report};
}

void expect_clean(const std::filesystem::path& pdf) {
    const auto [status, report] = qpdf_check(pdf);
    EXPECT_EQ(status, 0) << pdf << "\n" << report;
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << pdf << "\n" << report;
}

// Rewrites a PDF through qpdf with object streams, so the source holds a cross-reference stream.
std::filesystem::path with_object_streams(const std::filesystem::path& pdf) {
    // plain.pdf becomes plain.objstm.pdf beside it, so the source stays as it was and the two
    // stems differ.
    auto out = pdf;
    out.replace_extension(".objstm.pdf");
    const std::string command =
        "qpdf --object-streams=generate '" + pdf.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return out;
}

// Writes two sources for the test: three pages whose middle one has another size and a rotation of
// 90, and two encrypted pages that open with an empty user password.
class PdfOutputCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // Strings with delimiters, escapes and bytes above 127 must survive the rewrite.
        const std::vector<std::string> info = {
            "<< /Title (a \\(b\\) c\\\\d \\r\\n \\376\\377) /Subject <00FF2829> >>"};
        const std::string text = "BT /F1 12 Tf 72 700 Td (Hello \\(world\\)) Tj ET";
        test::write_pages_pdf(
            dir_ / "plain.pdf",
            {test::content_page(text), test::sized_page(595, 842, 90), test::content_page(text)},
            "/PageMode /UseNone", info);
        test::write_pages_pdf(dir_ / "locked.pdf",
                              {test::content_page(text), test::content_page(text)}, "", info,
                              std::nullopt, true);
    }

    test::TempDir dir_;
};

TEST_F(PdfOutputCheck, EveryWrittenDocumentPassesQpdfCheck) {
    const auto plain = dir_ / "plain.pdf";
    const auto packed = with_object_streams(plain);
    const auto locked = dir_ / "locked.pdf";

    // Adding the band values gives a floating-point image, so it is cast back to 8 bits before
    // saving. The fourth band, set to 0, gives the picture an alpha channel.
    auto photo =
        (Image::black(40, 30, Image::option()->set("bands", 4)) + std::vector<double>{9, 8, 7, 0})
            .cast(VIPS_FORMAT_UCHAR);
    photo.pngsave((dir_ / "photo.png").c_str());
    // The temporary OutputAt lives until the whole expression ends and then keeps its file, so the
    // checks further down can open it by name.
    ASSERT_TRUE(
        images_to_pdf({dir_ / "photo.png", dir_ / "photo.png"}, test::OutputAt(dir_ / "built.pdf"))
            .ok());
    // An empty list of images is accepted and still has to give a well-formed document.
    ASSERT_TRUE(images_to_pdf({}, test::OutputAt(dir_ / "empty.pdf")).ok());
    ASSERT_TRUE(merge_pdfs({plain, packed, plain}, test::OutputAt(dir_ / "merged.pdf")).ok());
    ASSERT_TRUE(organize_pdf(plain, {3, 1, 2}, 90, test::OutputAt(dir_ / "organized.pdf")).ok());
    ASSERT_TRUE(
        organize_pdf(packed, {2, 3, 1}, 0, test::OutputAt(dir_ / "organized-packed.pdf")).ok());
    ASSERT_TRUE(
        organize_pdf(locked, {2, 1}, 180, test::OutputAt(dir_ / "organized-locked.pdf")).ok());
    std::filesystem::create_directory(dir_ / "split");
    // All three sources are split into one folder. Their stems differ, so the page files do not
    // compete for names, and the count below is 3 + 3 + 2 = 8.
    for (const auto& source : {plain, packed, locked})
        ASSERT_TRUE(split_pdf(source, dir_ / "split").ok()) << source;

    for (const auto& name : {"built.pdf", "empty.pdf", "merged.pdf", "organized.pdf",
                             "organized-packed.pdf", "organized-locked.pdf"})
        expect_clean(dir_ / name);
    size_t pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "split")) {
        expect_clean(entry.path());
        ++pages;
    }
    EXPECT_EQ(pages, 8u);

    const auto info = [](const std::filesystem::path& pdf) {
        // The document must outlive the handles read from it.
        const auto document = test::read_pdf(pdf);
        auto info = document->getTrailer().getKey("/Info");
        return info.getKey("/Title").getStringValue() + "|" +
               info.getKey("/Subject").getStringValue();
    };
    EXPECT_EQ(info(dir_ / "organized.pdf"), info(plain));
    EXPECT_EQ(info(dir_ / "organized-locked.pdf"), info(plain));
    EXPECT_EQ(info(dir_ / "split" / "locked-page-2.pdf"), info(plain));
}

}  // namespace
}  // namespace orbel
