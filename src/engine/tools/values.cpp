/*
 * Turns typed text into numbers and picks the place of a tool's output. The two integer readers
 * share one template, while the floating-point reader handles signs, infinity and NaN itself
 * before it lets from_chars read the digits. All of them give nullopt for text they cannot read in
 * full, and leave range checks to the tools.
 */
#include "engine/tools/values.hpp"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "domain/text.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

namespace {

// `allow_minus` is true for the signed reader only. A value too large for Int gives nullopt and is
// not clamped: 4294967296 fails as uint32_t.
template <class Int>
std::optional<Int> parse_integer(std::string_view text, bool allow_minus) {
    text = trim_unicode(text);
    if (!text.empty() && text.front() == '+') {
        // from_chars does not accept a leading "+", so it is taken off here.
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-' && !allow_minus) {
        return std::nullopt;
    }
    // from_chars accepts a leading "-" for signed types only; a second sign is rejected by it.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    Int value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer is compared as
    // well: "12a" reads 12 but leaves "a" and is refused.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<uint32_t> parse_u32_value(std::string_view text) {
    return parse_integer<uint32_t>(text, false);
}

std::optional<int64_t> parse_i64_value(std::string_view text) {
    return parse_integer<int64_t>(text, true);
}

std::optional<double> parse_f64_value(std::string_view text) {
    text = trim_unicode(text);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        // The sign is remembered and put back at the end, which keeps the word tests below free of
        // signs: "-INF" is compared as "inf".
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty())
        return std::nullopt;
    // Decimal syntax only: digits, an optional point, an optional exponent; no hex forms.
    const std::string lower = [&] {
        std::string s(body);
        for (auto& c : s)
            c = g_ascii_tolower(c);  // ASCII only: the user's locale must not change "INF"
        return s;
    }();
    if (lower == "inf" || lower == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (lower == "nan")
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    // One sign is already gone, but from_chars would take a "-" of its own, so "+-5" has to be
    // stopped here.
    if (body.front() == '+' || body.front() == '-')
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Checked before the range error, so trailing characters are refused even after a huge number.
    // This also stops "0x10", where reading ends at the "x".
    if (ptr != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as the standard syntax does.
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

Result<ReservedOutput> reserve_tool_output(const std::filesystem::path& source,
                                           const ConvertOptions& options, std::string_view tag,
                                           std::string_view extension, mode_t mode) {
    // The folder depends on both the options and the source, while the name is built from the
    // source's stem, the tag and the extension.
    return create_unique_output(resolve_output_dir(options.output_directory, source),
                                derive_output_stem(source), tag, extension, mode);
}

}  // namespace orbel
