/*
 * Checks how the PDFium library is found and bound, and how pages are rendered with it. The
 * binding is state shared by the whole process, so both fixtures reset it before and after each
 * test. The search tests place files in temporary folders and look at which one is bound. The
 * rendering tests bind the built library first, then pass a PDF through render_pdf_pages, which
 * hands each finished page to a sink that collects, counts or refuses it.
 */
#include <dlfcn.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/pdf/read.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::sized_page;

std::filesystem::path built_library() {
    return test::binary_dir() / "libpdfium.so";
}

// The file of some shared library that is not PDFium.
std::filesystem::path other_library() {
    // dladdr reports which loaded file contains an address. compress2 belongs to zlib, so with
    // zlib linked as a shared library this gives a file that loads properly but lacks PDFium's
    // functions.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&compress2), &info);
    return info.dli_fname;
}

// executable_ plays the folder of the executable and working_ the current folder; both start empty
// for each test.
class PdfiumSearch : public ::testing::Test {
  protected:
    void SetUp() override { reset_pdfium_binding_for_tests(); }
    void TearDown() override { reset_pdfium_binding_for_tests(); }
    test::TempDir executable_;
    test::TempDir working_;
};

TEST_F(PdfiumSearch, CandidatesStandOnlyInTheExecutablesFolderGivenInFull) {
    // The comparison includes the order, which the skipping test below depends on: libpdfium.so
    // comes last.
    const std::vector<std::filesystem::path> expected = {
        executable_ / "pdfium.dll", executable_ / "libpdfium.dylib", executable_ / "libpdfium.so"};
    EXPECT_EQ(pdfium_candidates(executable_.path()), expected);
    EXPECT_TRUE(pdfium_candidates(std::nullopt).empty());
    // A relative folder would be resolved against the working folder, so it gives no candidates,
    // just like an unknown one.
    EXPECT_TRUE(pdfium_candidates("build").empty());
}

TEST_F(PdfiumSearch, NothingFoundFailsAndTheNextSearchFindsALibraryPlacedSince) {
    auto missing = pdfium_binding_from(executable_.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "PDF rendering needs the pdfium library next to Orbel. Place libpdfium.so in " +
                  executable_.path().string() + ", the folder of the orbel executable.");
    // Without a known folder the message cannot name one and says "beside the orbel executable"
    // instead.
    auto nowhere = pdfium_binding_from(std::nullopt);
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(),
              "PDF rendering needs the pdfium library next to Orbel. Place libpdfium.so beside "
              "the orbel executable.");

    // The same folder has already failed once in this process, so this passes only if a failed
    // search is not remembered.
    std::filesystem::copy_file(built_library(), executable_ / "libpdfium.so");
    auto found = pdfium_binding_from(executable_.path());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)->library, executable_ / "libpdfium.so");

    // Once bound, no file is looked at again.
    std::filesystem::remove(executable_ / "libpdfium.so");
    auto kept = pdfium_binding_from(executable_.path());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, *found);
}

TEST_F(PdfiumSearch, FoldersAndLibrariesWithoutPdfiumAreSkipped) {
    // Both earlier candidates exist but are unusable: one is a folder, the other a library without
    // PDFium. The search has to step over each of them to reach the third.
    std::filesystem::create_directory(executable_ / "pdfium.dll");
    std::filesystem::copy_file(other_library(), executable_ / "libpdfium.dylib");
    std::filesystem::copy_file(built_library(), executable_ / "libpdfium.so");
    auto found = pdfium_binding_from(executable_.path());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)->library, executable_ / "libpdfium.so");
}

TEST_F(PdfiumSearch, ALibraryInTheWorkingFolderIsNeverLoaded) {
    // In a child: the working folder is the process's. The test program's folder holds no
    // library, so only the one in the working folder could bind.
    const auto outcome = test::run_limited([&] {
        // Two of the candidate names are present, so a search that did look in the working folder
        // would have something to bind.
        std::filesystem::copy_file(built_library(), working_ / "libpdfium.so");
        std::filesystem::copy_file(built_library(), working_ / "pdfium.dll");
        std::filesystem::current_path(working_.path());
        auto bound = pdfium_binding();
        return bound ? (*bound)->library.string() : std::string("not bound");
    });
    // A child that crashed or was stopped must not pass for one that reported an unbound library.
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output, "not bound");
}

class PdfRender : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_pdfium_binding_for_tests();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no rendering test runs
        // without a binding.
        ASSERT_TRUE(pdfium_binding_from(test::binary_dir()).ok());
    }
    void TearDown() override { reset_pdfium_binding_for_tests(); }

    // Renders at a width of 1600 and appends the pages to `pages`. The index check expects pages
    // in order from 0, so the vector must be empty when a successful rendering starts.
    Status render(const std::filesystem::path& path, std::vector<Image>& pages) {
        return render_pdf_pages(path, 1600, [&](size_t index, const Image& page) -> Status {
            EXPECT_EQ(index, pages.size());
            pages.push_back(page);
            return {};
        });
    }
    test::TempDir dir_;
};

TEST_F(PdfRender, PageSizesFollowTheWidthAndTheRotation) {
    const auto path = dir_ / "sizes.pdf";
    test::write_pages_pdf(path, {sized_page(612, 792), sized_page(595.276, 841.89),
                                 sized_page(792, 612), sized_page(612, 792, 90)});
    std::vector<Image> pages;
    ASSERT_TRUE(render(path, pages).ok());
    // The height is 1600 times the page's height over its width, rounded to the nearest pixel:
    // 1600 * 792 / 612 is 2070.6, giving 2071, and 1600 * 612 / 792 is 1236.4, giving 1236.
    // Turning the last page by 90 degrees swaps its sides, so it matches the third.
    const std::vector<std::pair<int, int>> expected = {
        {1600, 2071}, {1600, 2263}, {1600, 1236}, {1600, 1236}};
    ASSERT_EQ(pages.size(), expected.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].width(), expected[i].first) << i;
        EXPECT_EQ(pages[i].height(), expected[i].second) << i;
        EXPECT_EQ(pages[i].bands(), 4);
    }
}

TEST_F(PdfRender, PixelsAreOpaqueRgbaOnWhite) {
    const auto path = dir_ / "red.pdf";
    test::write_pages_pdf(path, {test::content_page("1 0 0 rg 100 100 200 200 re f")});
    std::vector<Image> pages;
    ASSERT_TRUE(render(path, pages).ok());
    ASSERT_EQ(pages.size(), 1u);
    // PDF measures y up from the bottom and the image counts rows down from the top, so the
    // rectangle near the page's lower left is met at row 1500, while the top left corner stays
    // white. Alpha is 255 even where nothing was drawn.
    EXPECT_EQ(pages[0].getpoint(5, 5), (std::vector<double>{255, 255, 255, 255}));
    EXPECT_EQ(pages[0].getpoint(500, 1500), (std::vector<double>{255, 0, 0, 255}));
}

TEST_F(PdfRender, FailuresNameTheirCause) {
    test::write_pages_pdf(dir_ / "empty.pdf", {});
    // The last argument makes the file ask for a password when it is opened.
    test::write_pages_pdf(dir_ / "locked.pdf", {sized_page(612, 792)}, "", {}, "secret");
    test::write_file(dir_ / "junk.pdf", "junk");
    std::vector<Image> pages;
    EXPECT_EQ(render(dir_ / "empty.pdf", pages).error(), "This PDF has no pages.");
    const std::pair<const char*, const char*> causes[] = {
        {"locked.pdf", "a password is required"},
        {"junk.pdf", "the file is not a PDF or is damaged"},
        {"missing.pdf", "No such file or directory (os error 2)"},
    };
    for (const auto& [name, cause] : causes) {
        auto failed = render(dir_ / name, pages);
        ASSERT_FALSE(failed.ok()) << name;
        EXPECT_EQ(failed.error(), "Could not open " + (dir_ / name).string() + ": " + cause);
    }
    // The failures above came before a page reached the sink. This also keeps the vector empty for
    // the next call.
    EXPECT_TRUE(pages.empty());

    // A sliver of a page would need a bitmap millions of pixels tall.
    test::write_pages_pdf(dir_ / "sliver.pdf", {sized_page(3, 14400)});
    auto sliver = render(dir_ / "sliver.pdf", pages);
    ASSERT_FALSE(sliver.ok());
    // The message counts pages from 1, while the sink's index starts at 0.
    EXPECT_TRUE(
        sliver.error().starts_with("Could not render page 1 of " + (dir_ / "sliver.pdf").string()))
        << sliver.error();
}

TEST_F(PdfRender, AFileBeyondTwoGibibytesIsReadWhereItsPagesAre) {
    // A sparse file: the header and two small objects, a hole, then the pages and the
    // cross-reference table. The small objects keep readers that look ahead for a linearized
    // start from reading on through the hole, which reads as white space.
    const std::string head = "%PDF-1.4\n4 0 obj\nnull\nendobj\n5 0 obj\nnull\nendobj\n";
    // Just past 2^31, so the offsets of the pages and of the table do not fit a signed 32-bit
    // integer.
    const uint64_t base = (uint64_t{1} << 31) + 4096;
    const std::string objects[] = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] >>\nendobj\n",
    };
    // A cross-reference entry must be exactly 20 bytes: ten digits of offset, five of generation,
    // the letter n, the separating spaces and a two-byte line end. Ten digits are enough for
    // offsets around 2,147,487,744.
    const auto xref_entry = [](uint64_t offset) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offset));
        return std::string(entry);
    };
    std::string tail;
    std::string xref = "xref\n0 6\n0000000000 65535 f \n";
    // The table lists objects by number, so 1 to 3 from the tail come before 4 and 5 from the
    // head. Each offset is taken before its object is appended, which makes it the object's first
    // byte.
    for (const auto& object : objects) {
        xref += xref_entry(base + tail.size());
        tail += object;
    }
    xref += xref_entry(head.find("4 0 obj")) + xref_entry(head.find("5 0 obj"));
    // Must be taken before the table is appended, since startxref has to point at the word xref.
    const uint64_t xref_at = base + tail.size();
    tail += xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) +
            "\n%%EOF\n";
    const auto path = dir_ / "large.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out << head;
        // Seeking past the end and writing there leaves the hole, so the test does not write two
        // gibibytes of data. The enclosing block closes the file before its size is checked and it
        // is rendered.
        out.seekp(static_cast<std::streamoff>(base));
        out << tail;
        ASSERT_TRUE(out.good());
    }
    ASSERT_GT(std::filesystem::file_size(path), uint64_t{1} << 31);

    std::vector<Image> pages;
    auto rendered = render_pdf_pages(path, 200, [&](size_t, const Image& page) -> Status {
        pages.push_back(page);
        return {};
    });
    ASSERT_TRUE(rendered.ok()) << rendered.error();
    ASSERT_EQ(pages.size(), 1u);
    // The page is 100 by 50 points, so a width of 200 doubles both sides.
    EXPECT_EQ(pages[0].width(), 200);
    EXPECT_EQ(pages[0].height(), 100);
}

TEST_F(PdfRender, ASinkFailureStopsTheRendering) {
    const auto path = dir_ / "three.pdf";
    test::write_pages_pdf(path, {sized_page(100, 100), sized_page(100, 100), sized_page(100, 100)});
    size_t seen = 0;
    auto stopped = render_pdf_pages(path, 200, [&](size_t, const Image&) -> Status {
        // The second of three pages is refused. The sink's error must come back unchanged, and the
        // count of 2 shows that the third page was not handed over.
        return ++seen == 2 ? Status(fail("disk full")) : Status();
    });
    EXPECT_EQ(stopped.error(), "disk full");
    EXPECT_EQ(seen, 2u);
}

}  // namespace
}  // namespace orbel
