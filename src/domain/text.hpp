#pragma once
// Text rules shared by the engines and the tools: trimming by Unicode's white space, and sentences
// that count things.

#include <cstddef>
#include <string>
#include <string_view>

namespace orbel {

// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Fills "{}" with the count and a second "{}" with "s" unless the count is exactly 1.
std::string count_sentence(std::string_view pattern, size_t count);

}  // namespace orbel
