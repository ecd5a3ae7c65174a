#pragma once
// The end of a text that arrives in pieces, kept within a fixed size. A damaged file can make
// FFmpeg write hundreds of megabytes of errors; the last lines say why it stopped, and only they
// become the sentence.

#include <cstddef>
#include <string>
#include <string_view>

namespace orbel {

class TextTail {
  public:
    explicit TextTail(std::size_t capacity) : capacity_(capacity) {}

    void append(std::string_view piece);

    // At most `capacity` bytes of the end. When the text was longer, it starts at the first whole
    // line kept, after "…\n".
    std::string text() const;

  private:
    std::size_t capacity_;
    std::string kept_;  // holds up to twice the capacity, so that dropping the front stays rare
    bool dropped_ = false;
};

}  // namespace orbel
