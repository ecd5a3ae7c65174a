#include "engine/pdf/page_tree.hpp"

#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace orbel {

namespace {

// Leaves counted where a tree node is named again: its own count, saturating.
size_t add_saturating(size_t a, size_t b) {
    return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}

bool is_tree_node(QPDFObjectHandle object) {
    return object.isDictionary() && object.getKey("/Kids").isArray();
}

// A depth-first walk with a stack of its own: a tree may be nested deeper than the call stack
// could follow.
class PageTreeWalk {
  public:
    PageTree walk(QPDFObjectHandle root) {
        if (!root.isIndirect() || !root.isDictionary())
            return {};
        if (!is_tree_node(root)) {
            // A document of one page may name it as its tree.
            leaf(root);
            return std::move(tree_);
        }
        enter(root);
        while (!stack_.empty()) {
            auto& frame = stack_.back();
            if (frame.next == frame.kids.size()) {
                const auto finished = frame.node;
                const size_t leaves = leaves_ - frame.leaves_before;
                stack_.pop_back();
                subtree_leaves_[finished] = leaves;
                continue;
            }
            auto kid = frame.kids[frame.next++];
            if (!kid.isIndirect() || !kid.isDictionary())
                continue;
            const auto id = kid.getObjGen();
            if (!visited_.insert(id).second) {
                // Named again: its leaves count for the positions of the pages after it. One
                // still being walked holds itself: no order of pages follows from that.
                const auto known = subtree_leaves_.find(id);
                if (known == subtree_leaves_.end())
                    throw std::runtime_error("its page tree holds itself");
                leaves_ = add_saturating(leaves_, known->second);
                continue;
            }
            if (is_tree_node(kid))
                enter(kid);
            else
                leaf(kid);
        }
        return std::move(tree_);
    }

  private:
    struct Frame {
        QPDFObjGen node;
        std::vector<QPDFObjectHandle> kids;
        size_t next = 0;
        size_t leaves_before = 0;
    };

    void enter(QPDFObjectHandle node) {
        visited_.insert(node.getObjGen());
        stack_.push_back({node.getObjGen(), node.getKey("/Kids").getArrayAsVector(), 0, leaves_});
    }

    void leaf(QPDFObjectHandle page) {
        visited_.insert(page.getObjGen());
        subtree_leaves_[page.getObjGen()] = 1;
        tree_.pages.push_back(page);
        tree_.positions.push_back(leaves_);
        leaves_ = add_saturating(leaves_, 1);
    }

    PageTree tree_;
    std::vector<Frame> stack_;
    std::set<QPDFObjGen> visited_;
    std::map<QPDFObjGen, size_t> subtree_leaves_;
    size_t leaves_ = 0;
};

}  // namespace

PageTree walk_page_tree(QPDF& pdf) {
    return PageTreeWalk().walk(pdf.getRoot().getKey("/Pages"));
}

}  // namespace orbel
