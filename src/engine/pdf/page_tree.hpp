#pragma once
// The pages of a PDF, found by walking its page tree ourselves. The object library's own walk
// makes a copy of every page for each further time the tree names it, so a file of a few
// kilobytes whose tree names one page a million times would cost gigabytes. Here every node of
// the tree is visited once: a page named many times is one page, and the walk costs what the
// file holds.

#include <cstddef>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace orbel {

struct PageTree {
    // Each page once, in the order the tree first names it.
    std::vector<QPDFObjectHandle> pages;
    // Where each page first stands among the tree's leaves when every naming counts, as a
    // renderer that follows the tree names it (0-based).
    std::vector<size_t> positions;
};

// Walks the tree from the catalog's /Pages. Kids that are not indirect dictionaries, and nodes
// already walked, are passed over. Throws std::runtime_error when the tree holds itself, and the
// library's exception when an object cannot be read.
PageTree walk_page_tree(QPDF& pdf);

}  // namespace orbel
