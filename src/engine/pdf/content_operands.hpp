#pragma once
// The operators of a page's content stream with their operands, as far as reading its text needs
// them. Tokens stream past and only what the text operators use is kept: names, strings and
// integers as they are, an array as the strings and word gaps it shows, anything else as a mark
// of its place. So a stream costs about its own size, however its operands are nested: an array of
// millions of numbers keeps none of them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orbel {

// What an array shown by TJ holds for the text: its strings, and its numbers below -100 (a
// kerning wide enough to be a word gap), in order. Packed into one string: a run of gaps takes
// a few bytes however long it is.
class ShownArray {
  public:
    void add_string(std::string_view bytes);
    void add_gap();

    // Calls `on_string` for each string and `on_gap` for each gap, in order.
    void for_each(const std::function<void(std::string_view)>& on_string,
                  const std::function<void()>& on_gap) const;

  private:
    std::string packed_;
    size_t last_gaps_ = std::string::npos;  // where the count of a run of gaps at the end stands
};

struct ContentOperand {
    enum class Kind { name, string, integer, array, other };
    Kind kind = Kind::other;
    std::string text;  // a name ("/F1") or a string's bytes
    long long integer = 0;
    ShownArray shown;  // an array's
};

// Called for each operator ("Tf", "TJ"…) with the operands before it, the last `max_operands`
// of them at most.
using OperatorSink =
    std::function<void(const std::string& op, std::vector<ContentOperand>& operands)>;

// Reads `data` as the PDF object library reads a content stream (inline images skipped whole),
// handing each operator to `sink`. Exceptions thrown by `sink` go through.
void read_content_operators(std::string& data, size_t max_operands, const OperatorSink& sink);

}  // namespace orbel
