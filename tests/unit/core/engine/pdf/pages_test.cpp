/*
 * Checks merging, reordering and splitting of PDFs on files made for each test. Most tests write
 * sources whose pages have distinct widths, run one operation into an OutputAt or a folder, then
 * reopen the result with qpdf and compare widths, rotations and the page tree. Failures are
 * checked by their exact sentence or its beginning, and often by what is left on disk. Because
 * OutputAt keeps its file, a refused operation shows as an output of zero bytes.
 */
#include "engine/pdf/pages.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <random>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/engine/pdf/fixtures.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::PageSpec;
using test::sized_page;

// Page widths identify the pages of the fixtures.
std::vector<int> page_widths(QPDF& pdf) {
    std::vector<int> widths;
    for (auto& page : test::pdf_pages(pdf)) {
        // getAttribute also looks in the parent nodes, so a page that inherits its size is
        // identified too. The `false` asks for the value as it is, without making a private copy
        // of a shared one.
        auto box = QPDFPageObjectHelper(page).getAttribute("/MediaBox", false);
        widths.push_back(static_cast<int>(box.getArrayItem(2).getNumericValue()));
    }
    return widths;
}

std::vector<int> page_rotations(QPDF& pdf) {
    std::vector<int> rotations;
    for (auto& page : test::pdf_pages(pdf)) {
        auto rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
        // A page with no /Rotate of its own or inherited counts as 0.
        rotations.push_back(rotate.isInteger() ? static_cast<int>(rotate.getIntValue()) : 0);
    }
    return rotations;
}

TEST(PdfMerge, JoinsPagesFlatUnderTheFirstCatalog) {
    test::TempDir dir;
    const std::string outline =
        "/Outlines 8 0 R /PageMode /UseOutlines";  // object 8 follows two pages
    // Two pages fill objects 4 to 7, so the two extra objects become 8 and 9, the numbers that the
    // catalog entry and the outline item use.
    test::write_pages_pdf(dir / "a.pdf", {sized_page(101, 200), sized_page(102, 200)}, outline,
                          {"<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
                           "<< /Type /Outline /Title (Intro) /Parent 8 0 R /Dest [4 0 R /Fit] >>"});
    test::write_pages_pdf(dir / "b.pdf",
                          {sized_page(201, 200), sized_page(202, 200), sized_page(203, 200)},
                          "/PageLayout /TwoColumnLeft");
    const auto out = dir / "merged.pdf";
    ASSERT_TRUE(merge_pdfs({dir / "a.pdf", dir / "b.pdf"}, test::OutputAt(out)).ok());

    auto pdf = test::read_pdf(out);
    // The sources are written with a 1.4 header, so the merged file has a version of its own.
    EXPECT_EQ(pdf->getPDFVersion(), "1.5");
    EXPECT_EQ(page_widths(*pdf), (std::vector<int>{101, 102, 201, 202, 203}));
    auto catalog = pdf->getRoot();
    auto tree = catalog.getKey("/Pages");
    EXPECT_EQ(tree.getKey("/Count").getIntValue(), 5);
    EXPECT_EQ(tree.getKey("/Kids").getArrayNItems(), 5);
    // The root of the tree must have no parent, and every page must point straight at it; a page
    // still naming its old node would carry its former tree along.
    EXPECT_FALSE(tree.hasKey("/Parent"));
    for (auto& kid : tree.getKey("/Kids").getArrayAsVector())
        EXPECT_EQ(kid.getKey("/Parent").getObjGen(), tree.getObjGen());
    // Plain settings come from the first catalog, but its outline is dropped. The /PageLayout that
    // b.pdf alone has is not taken over.
    EXPECT_TRUE(catalog.getKey("/PageMode").isNameAndEquals("/UseOutlines"));
    EXPECT_FALSE(catalog.hasKey("/Outlines"));
    EXPECT_FALSE(catalog.hasKey("/PageLayout"));

    // Objects are numbered 1, 2, … with neither outline object left.
    auto objects = pdf->getAllObjects();
    int expected = 1;
    for (auto& object : objects) {
        // The cross-reference stream belongs to the file's structure and not to the document, so
        // it is left out of the count.
        if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/XRef"))
            continue;
        EXPECT_EQ(object.getObjectID(), expected++);
        auto type = object.isDictionary() ? object.getKey("/Type") : QPDFObjectHandle::newNull();
        EXPECT_FALSE(type.isNameAndEquals("/Outlines") || type.isNameAndEquals("/Outline"));
    }
}

TEST(PdfMerge, PagesKeepWhatTheyInheritedFromTheirOwnTree) {
    test::TempDir dir;
    test::write_pages_pdf(dir / "a.pdf", {sized_page(100, 100)});
    // b's pages take their size and rotation from b's page tree node only.
    test::write_pdf(dir / "b.pdf",
                    {"<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 >>",
                     "<< /Type /Page /Parent 2 0 R >>"});
    ASSERT_TRUE(merge_pdfs({dir / "a.pdf", dir / "b.pdf"}, test::OutputAt(dir / "m.pdf")).ok());
    auto pdf = test::read_pdf(dir / "m.pdf");
    // The page from b.pdf has no /MediaBox itself. Once it hangs under another root, 300 and 90
    // can be read only if the merge wrote the inherited values onto the page or otherwise kept
    // them.
    EXPECT_EQ(page_widths(*pdf), (std::vector<int>{100, 300}));
    EXPECT_EQ(page_rotations(*pdf), (std::vector<int>{0, 90}));
}

TEST(PdfMerge, RefusalsNameTheirCause) {
    test::TempDir dir;
    test::write_pages_pdf(dir / "a.pdf", {sized_page(100, 100)});
    test::write_pages_pdf(dir / "locked.pdf", {sized_page(100, 100)}, "", {}, std::nullopt, true);
    test::write_file(dir / "junk.pdf", "junk");
    const auto out = dir / "m.pdf";

    // locked.pdf opens without a password, yet a merge refuses it because it is encrypted. The
    // message names the file at fault, not the first in the list.
    auto locked = merge_pdfs({dir / "a.pdf", dir / "locked.pdf"}, test::OutputAt(out));
    EXPECT_EQ(locked.error(), "Unlock " + (dir / "locked.pdf").string() + " before merging.");
    EXPECT_EQ(std::filesystem::file_size(out), 0u);  // nothing written
    EXPECT_EQ(merge_pdfs({}, test::OutputAt(out)).error(), "No page tree found in these PDFs.");
    // The text after the colon comes from the reader, so just the beginning is compared.
    EXPECT_TRUE(merge_pdfs({dir / "junk.pdf"}, test::OutputAt(out))
                    .error()
                    .starts_with("Could not open " + (dir / "junk.pdf").string() + ": "));
    // The root node lists itself as its kid, so a walk without a guard would not end.
    test::write_pdf(dir / "looped.pdf", {"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"});
    auto looped = merge_pdfs({dir / "a.pdf", dir / "looped.pdf"}, test::OutputAt(out));
    EXPECT_TRUE(looped.error().starts_with("Could not read a page: ")) << looped.error();
    // Object 1 is what the trailer calls the root, and here it is a page tree node, so the file
    // opens but has no catalog.
    test::write_pdf(dir / "no-catalog.pdf", {"<< /Type /Pages /Kids [] /Count 0 >>"});
    EXPECT_EQ(merge_pdfs({dir / "no-catalog.pdf"}, test::OutputAt(out)).error(),
              "No catalog found in these PDFs.");
}

// Hex digits that do not compress much: a page carrying them stays large when saved.
std::string noise(size_t bytes) {
    // A fixed seed gives the same bytes in each run. The leading "%" makes the whole line a PDF
    // comment, so the page stays valid content.
    std::mt19937 random(7);
    std::string text = "%";
    while (text.size() < bytes)
        text += "0123456789abcdef"[random() % 16];
    return text + "\n";
}

// An empty folder gives an empty string, which is how the disk test shows that no page file was
// left behind.
std::string listing(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names += entry.path().filename().string() + " ";
    return names;
}

TEST(PdfPages, AFullDiskFailsTheSaveNamesTheOutputAndLeavesNothing) {
    test::TempDir dir;
    std::vector<PageSpec> pages(5, sized_page(100, 100));
    // Random hex digits carry 4 bits per character, so 64 KB still needs about 32 KB when
    // compressed. That is over the 16 KB limit, while the other pages stay far below it.
    pages[2].content = noise(64 << 10);
    test::write_pages_pdf(dir / "a.pdf", pages);
    std::filesystem::create_directory(dir / "pages");
    std::filesystem::create_directory(dir / "out");
    const auto out = dir / "out" / "out.pdf";

    // Files may grow to 16 KB, as on a disk that fills while the third page is written.
    const auto outcome = test::run_limited([&] {
        // By default SIGXFSZ ends the process at the limit. Once it is ignored, the write fails
        // with error 27, which the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 << 10, 16 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Pages 1 and 2 are small enough to be written before page 3 fails, so the empty listing
        // afterwards shows that finished pages are removed as well.
        auto split = split_pdf(dir / "a.pdf", dir / "pages");
        auto merged = merge_pdfs({dir / "a.pdf"}, test::OutputAt(out));
        auto organized = organize_pdf(dir / "a.pdf", {5, 4, 3, 2, 1}, 0, test::OutputAt(out));
        // The child works in a folder of its own: its sentences name the output as {out}.
        std::string said = (split ? "split" : split.error()) + "|" + listing(dir / "pages") +
                           "|" + (merged ? "merged" : merged.error()) + "|" +
                           (organized ? "organized" : organized.error());
        // The loop ends because "{out}" does not contain the path it replaces.
        for (size_t at; (at = said.find(out.string())) != std::string::npos;)
            said.replace(at, out.string().size(), "{out}");
        return said;
    });
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    const std::string too_large = "File too large (os error 27)";
    // Nothing stands between the first two bars: that is the listing of the pages folder after the
    // failed split.
    EXPECT_EQ(outcome.output, "Could not save page 3: " + too_large + "||Could not save {out}: " +
                                  too_large + "|Could not save {out}: " + too_large);
}

TEST(PdfPages, WritersWriteThroughTheReservedFileNotItsName) {
    test::TempDir dir;
    test::write_pages_pdf(dir / "a.pdf", {sized_page(100, 100), sized_page(101, 100)});
    test::write_file(dir / "target.txt", "keep me");
    // Both operations are wrapped to the same signature, so the swap of the name below is tried on
    // each of them.
    const std::vector<std::pair<const char*, std::function<Status(const ReservedOutput&)>>>
        writers = {
            {"merge", [&](const auto& output) { return merge_pdfs({dir / "a.pdf"}, output); }},
            {"organize",
             [&](const auto& output) {
                 return organize_pdf(dir / "a.pdf", {2, 1}, 0, output);
             }},
        };
    for (const auto& [name, write] : writers) {
        auto reserved = create_unique_output(dir.path(), name, "", "pdf");
        ASSERT_TRUE(reserved.ok());
        // Someone able to write in the folder swaps the name for a link once it is reserved.
        std::filesystem::remove(reserved->path());
        // The name now leads to target.txt while the descriptor still refers to the reserved file.
        // A writer that opened the path again would overwrite the target.
        std::filesystem::create_symlink(dir / "target.txt", reserved->path());
        ASSERT_TRUE(write(*reserved).ok()) << name;
        EXPECT_EQ(test::read_file(dir / "target.txt"), "keep me") << name;
        // The reserved file no longer has a name, but Linux opens it through its descriptor's
        // entry under /proc. Two pages there show that the output went to the descriptor.
        auto copy = test::read_pdf("/proc/self/fd/" + std::to_string(reserved->descriptor()));
        EXPECT_EQ(page_widths(*copy).size(), 2u) << name;
    }
}

class PdfOrganize : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_pages_pdf(
            source_, {sized_page(101, 100), sized_page(102, 100, 180), sized_page(103, 100)});
    }
    // dir_ is declared first because source_ and out_ are built from it, and members are
    // initialised in the order of their declaration.
    test::TempDir dir_;
    std::filesystem::path source_ = dir_ / "three.pdf";
    std::filesystem::path out_ = dir_ / "out.pdf";
};

TEST_F(PdfOrganize, ReordersAndRotatesEveryListedPage) {
    ASSERT_TRUE(organize_pdf(source_, {3, 1, 2}, 90, test::OutputAt(out_)).ok());
    auto pdf = test::read_pdf(out_);
    EXPECT_EQ(page_widths(*pdf), (std::vector<int>{103, 101, 102}));
    // The page with width 102 had a rotation of 180 and ends at 90, so the given angle replaces
    // the old one; adding would have given 270.
    EXPECT_EQ(page_rotations(*pdf), (std::vector<int>{90, 90, 90}));
    EXPECT_EQ(pdf->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 3);
    EXPECT_EQ(pdf->getPDFVersion(), test::read_pdf(source_)->getPDFVersion());
}

TEST_F(PdfOrganize, RotationZeroKeepsEachPagesRotation) {
    ASSERT_TRUE(organize_pdf(source_, {2, 3, 1}, 0, test::OutputAt(out_)).ok());
    auto pdf = test::read_pdf(out_);
    EXPECT_EQ(page_widths(*pdf), (std::vector<int>{102, 103, 101}));
    // The 180 moves with its page to the front, so rotations follow the pages and not their
    // positions.
    EXPECT_EQ(page_rotations(*pdf), (std::vector<int>{180, 0, 0}));
}

TEST_F(PdfOrganize, OrdersThatAreNotEveryPageOnceFail) {
    // In turn: a number repeated, one missing, one too many, one past the last page, a 0 although
    // pages count from 1, and an empty list.
    const std::vector<std::vector<uint32_t>> orders = {{1, 1, 3}, {1, 2},    {1, 2, 3, 4},
                                                       {1, 2, 5}, {0, 1, 2}, {}};
    for (const auto& order : orders) {
        auto organized = organize_pdf(source_, order, 0, test::OutputAt(out_));
        ASSERT_FALSE(organized.ok());
        EXPECT_EQ(organized.error(), "List every page number exactly once.");
    }
    EXPECT_EQ(std::filesystem::file_size(out_), 0u);  // nothing written
}

TEST_F(PdfOrganize, BrokenSourcesAndTreesNameTheirCause) {
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::string message;  // a prefix when it ends with ": "
    };
    // A tree that holds itself is refused while the file is being opened, so its message has the
    // prefix for opening. The other trees open and fail later, when the page's parent is looked up
    // or changed.
    const std::string open_prefix = "Could not open " + source_.string() + ": ";
    const Case cases[] = {
        {"a page tree that holds itself",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
         open_prefix},
        {"a page without a parent",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /MediaBox [0 0 10 10] >>"},
         "Could not find the page tree."},
        {"a parent given inline",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent << /Type /Pages >> /MediaBox [0 0 10 10] >>"},
         "Could not find the page tree."},
        {"a parent that is not a dictionary",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 10 10] >>", "42"},
         "Could not update the page tree."},
    };
    for (const auto& c : cases) {
        // Replaces the three-page file from SetUp, so every case starts from its own broken source
        // under the same name.
        test::write_pdf(source_, c.objects);
        auto organized = organize_pdf(source_, {1}, 0, test::OutputAt(out_));
        ASSERT_FALSE(organized.ok()) << c.name;
        if (c.message.ends_with(": "))
            EXPECT_TRUE(organized.error().starts_with(c.message))
                << c.name << ": " << organized.error();
        else
            EXPECT_EQ(organized.error(), c.message) << c.name;
    }
    EXPECT_EQ(std::filesystem::file_size(out_), 0u);  // nothing written
}

TEST_F(PdfOrganize, PagesUnderSeveralTreeNodesAreHungUnderTheRoot) {
    // Root → two nodes, each with two pages; the second node holds the size its pages inherit.
    test::write_pdf(
        source_,
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 50 50] >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 "
         "/MediaBox [0 0 70 70] >>",
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 11 11] >>",
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 12 12] >>", "<< /Type /Page /Parent 4 0 R >>",
         "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 14 14] >>"});
    ASSERT_TRUE(organize_pdf(source_, {4, 3, 2, 1}, 0, test::OutputAt(out_)).ok());
    auto pdf = test::read_pdf(out_);
    // The third page has no size and takes 70 from its own node, not 50 from the root: the nearest
    // value wins. It must still be 70 once the page hangs under the root, where 50 would apply.
    EXPECT_EQ(page_widths(*pdf), (std::vector<int>{14, 70, 12, 11}));
    EXPECT_EQ(pdf->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 4);
}

}  // namespace
}  // namespace orbel

namespace orbel {
namespace {

TEST(PdfSplit, WritesEachPageAloneUnderItsOwnName) {
    test::TempDir dir;
    const auto source = dir / "report.pdf";
    test::write_pages_pdf(source, {test::content_page("BT /F1 9 Tf (first-page) Tj ET"),
                                   test::content_page("BT /F1 9 Tf (second-page) Tj ET"),
                                   test::content_page("BT /F1 9 Tf (third-page) Tj ET")});
    const auto out = dir / "out";
    std::filesystem::create_directory(out);
    // Page 3's usual name is already in use. The split has to leave that file alone and choose
    // "report-page-3 2.pdf" for its own page.
    test::write_file(out / "report-page-3.pdf", "taken");

    auto written = split_pdf(source, out);
    ASSERT_TRUE(written.ok()) << written.error();
    const std::vector<std::filesystem::path> expected = {
        out / "report-page-1.pdf", out / "report-page-2.pdf", out / "report-page-3 2.pdf"};
    EXPECT_EQ(*written, expected);
    const char* markers[] = {"first-page", "second-page", "third-page"};
    for (size_t i = 0; i < expected.size(); ++i) {
        auto pdf = test::read_pdf(expected[i]);
        EXPECT_EQ(test::pdf_pages(*pdf).size(), 1u);
        EXPECT_EQ(pdf->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
        EXPECT_EQ(pdf->getPDFVersion(), "1.4");
        // Only the kept page's content is carried.
        const auto bytes = test::read_file(expected[i]);
        // Each output is searched for all three texts: the one of its own page must be there and
        // the other two must not. The source streams are saved uncompressed, which keeps the texts
        // findable.
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(bytes.find(markers[j]) != std::string::npos, i == j) << i << " " << j;
    }
}

TEST(PdfSplit, ADeepTreeKeepsThePathToThePageAndDropsTheOtherPages) {
    test::TempDir dir;
    // Root → two nodes of two pages; page 3 inherits its size from its node and links to page 1.
    test::write_pdf(
        dir / "deep.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 "
         "/MediaBox [0 0 70 70] >>",
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 11 11] /Marker (one) >>",
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 12 12] /Marker (two) >>",
         "<< /Type /Page /Parent 4 0 R /Annots [<< /Subtype /Link /Dest [5 0 R /Fit] "
         ">>] >>",
         "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 14 14] /Marker (four) >>"});
    // The pages are written into the folder that holds the source, under names made from its stem.
    auto written = split_pdf(dir / "deep.pdf", dir.path());
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_EQ(written->size(), 4u);
    auto third = test::read_pdf((*written)[2]);
    // The size 70 stands on the page's parent node, so the node or its value has to come along
    // with the page.
    EXPECT_EQ(page_widths(*third), std::vector<int>{70});
    EXPECT_EQ(third->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
    const auto bytes = test::read_file((*written)[2]);
    // The link on page 3 names page 1 as its target. Copying whatever the page refers to would
    // bring that page along, and "(one)" in the bytes would show it.
    for (const char* marker : {"(one)", "(two)", "(four)"})
        EXPECT_EQ(bytes.find(marker), std::string::npos) << marker;
    // Page 4 has a size of its own, which goes before the 70 of its node.
    EXPECT_EQ(page_widths(*test::read_pdf((*written)[3])), std::vector<int>{14});
}

TEST(PdfSplit, ADocumentWithoutPagesWritesNothing) {
    test::TempDir dir;
    test::write_pages_pdf(dir / "empty.pdf", {});
    EXPECT_EQ(split_pdf(dir / "empty.pdf", dir.path()).error(), "This PDF has no pages.");
    // The single entry is empty.pdf itself, so the refused split added no file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace orbel
