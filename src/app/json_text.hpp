#pragma once
// The pieces of JSON text our own writers produce: escaped strings and floating-point numbers.

#include <string>
#include <string_view>

namespace orbel {

// A JSON string literal: quotes, backslashes and control characters escaped, the rest as UTF-8
// (invalid UTF-8 becomes U+FFFD, so the output is always valid JSON).
std::string json_string(std::string_view text);

// The shortest decimal that reads back as the same double and always shows a fraction or an
// exponent: 0.85, 1.0, 1e16, 1.5e-7. Non-finite values have no JSON form and give null.
std::string json_float(double value);

}  // namespace orbel
