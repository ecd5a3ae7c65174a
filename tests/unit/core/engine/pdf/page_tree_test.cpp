/*
 * Checks which pages the page tree walk finds, in what order, and which position each one keeps.
 * Every tree is written as raw objects so that it can be irregular: nodes named twice, a loop,
 * kids that are not pages. The walk helper saves and reopens the tree, then reduces the pages to
 * their widths, which serve as their names.
 */
#include "engine/pdf/page_tree.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/pdf/document.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

// The pages found, by their widths, and their positions; the document goes once they are read.
struct Walked {
    std::vector<int> widths;
    std::vector<size_t> positions;
};

Walked walk(const std::vector<std::string>& objects) {
    test::TempDir dir;
    test::write_pdf(dir / "tree.pdf", objects);
    auto opened = open_pdf(dir / "tree.pdf");
    // A refusal to open becomes the same exception type that the loop test expects from the walk.
    if (!opened)
        throw std::runtime_error(opened.error());
    const auto tree = walk_page_tree(*opened->pdf);
    Walked walked{{}, tree.positions};
    for (auto page : tree.pages) {
        auto box = QPDFPageObjectHelper(page).getAttribute("/MediaBox", false);
        // Item 2 of a /MediaBox is its right edge, which equals the width here because the boxes
        // start at 0.
        walked.widths.push_back(static_cast<int>(box.getArrayItem(2).getNumericValue()));
    }
    return walked;
}

TEST(PageTree, APageNamedAgainIsOnePageAndKeepsTheRendererPositions) {
    // Leaves in the renderer's order: 10, 10 (the node named again), 20, 10 (the page itself
    // named again), 30.
    const auto tree = walk({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R 4 0 R 6 0 R] /Count 5 >>",
                            "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 10] >>"});
    EXPECT_EQ(tree.widths, (std::vector<int>{10, 20, 30}));
    // The five leaves have positions 0 to 4. Page 10 stands at 0, 1 and 3 and keeps the first, so
    // 20 stays at 2 and 30 at 4: repeats are dropped without closing the gaps.
    EXPECT_EQ(tree.positions, (std::vector<size_t>{0, 2, 4}));
}

TEST(PageTree, ATreeThatHoldsItselfIsRefusedAndStrayKidsArePassedOver) {
    EXPECT_THROW(
        walk({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}),
        std::runtime_error);
    // The kids are a number, a page given inline, a reference to an object that does not exist,
    // and one real page. Just the last is found, whatever /Count says.
    const auto tree = walk({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [42 << /Type /Page >> 9 0 R 3 0 R] /Count 4 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"});
    EXPECT_EQ(tree.widths, (std::vector<int>{10}));
}

}  // namespace
}  // namespace orbel
