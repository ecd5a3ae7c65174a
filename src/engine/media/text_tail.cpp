/*
 * Collects text in a buffer whose front is cut away as it grows, and gives back the end of it,
 * marked when anything before was lost.
 */
#include "engine/media/text_tail.hpp"

namespace orbel {

void TextTail::append(std::string_view piece) {
    if (piece.size() >= capacity_) {
        // A piece of exactly the capacity loses nothing if the buffer was empty.
        dropped_ = dropped_ || !kept_.empty() || piece.size() > capacity_;
        kept_.assign(piece.substr(piece.size() - capacity_));
        return;
    }
    kept_.append(piece);
    // With a capacity of 100, 200 bytes stay whole and 201 are cut to 100.
    if (kept_.size() > 2 * capacity_) {
        kept_.erase(0, kept_.size() - capacity_);
        dropped_ = true;
    }
}

std::string TextTail::text() const {
    std::string_view end(kept_);
    const bool cut = dropped_ || end.size() > capacity_;
    if (end.size() > capacity_)
        end.remove_prefix(end.size() - capacity_);
    if (!cut)
        return std::string(end);
    // A line cut at its start would read as another sentence.
    if (const size_t line = end.find('\n'); line != std::string_view::npos)
        end.remove_prefix(line + 1);
    return "…\n" + std::string(end);
}

}  // namespace orbel
