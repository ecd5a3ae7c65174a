/*
 * Turns text typed by the user into numbers and builds the count wording and output reservation
 * that tools share. The number readers run trim_unicode first, then require the rest of the text
 * to be one complete number, so "12px" gives nullopt, not 12. Nothing here keeps state between
 * calls, and a refused value comes back as an empty optional, leaving the error message to the
 * caller.
 */
#include "engine/tool_values.hpp"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/output_names.hpp"

namespace orbel {

std::string_view trim_unicode(std::string_view text) {
    // Unicode's White_Space set: GLib's spaces plus the line tabulation (U+000B) and NEL (U+0085),
    // which GLib files as controls.
    const auto is_space_at = [](const char* p) {
        // Malformed or cut-off UTF-8 comes back as (gunichar)-1 or -2, neither of which is a
        // space, so trimming stops there and leaves those bytes in.
        const gunichar c = g_utf8_get_char_validated(p, -1);
        return c == 0x0B || c == 0x85 || g_unichar_isspace(c) != 0;
    };
    // The GLib calls rely on a terminating NUL, which a string_view need not have, so they walk a
    // copy. Only offsets are taken from it; the returned view points into the caller's text.
    std::string bounded(text);
    const char* begin = bounded.c_str();
    const char* end = begin + bounded.size();
    const char* p = begin;
    while (p < end && is_space_at(p))
        p = g_utf8_next_char(p);
    const char* q = end;
    while (q > p) {
        const char* prev = g_utf8_find_prev_char(p, q);
        if (prev == nullptr || !is_space_at(prev))
            break;
        q = prev;
    }
    return text.substr(static_cast<size_t>(p - begin), static_cast<size_t>(q - p));
}

namespace {

// An unsigned value above the range of Int is refused, not clamped: 4294967296 as uint32_t gives
// nullopt.
template <class Int>
std::optional<Int> parse_integer(std::string_view text, bool allow_minus) {
    text = trim_unicode(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-' && !allow_minus) {
        return std::nullopt;
    }
    // from_chars accepts a leading "-" for signed types only; a second sign is rejected by it.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    Int value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    // from_chars takes a "-" of its own, so without this check "--5" would lose one sign above and
    // still parse.
    if (body.front() == '+' || body.front() == '-')
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Also tested before the range error, so trailing text is refused even after an overflowing
    // number. "0x10" ends here because parsing stops at the "x".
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

// "Compressed {} image{}." becomes "Compressed 1 image." for 1 and "Compressed 3 images." for 3;
// zero takes the "s" too.
std::string count_sentence(std::string_view pattern, size_t count) {
    std::string out;
    int placeholder = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // At the last character compare sees just one character, which cannot equal "{}", so a
        // lone "{" is copied as it is.
        if (pattern.compare(i, 2, "{}") == 0) {
            out += placeholder++ == 0 ? std::to_string(count) : (count == 1 ? "" : "s");
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A failure to create the output is passed on unchanged.
Result<std::filesystem::path> reserve_tool_output(const std::filesystem::path& source,
                                                  const ConvertOptions& options,
                                                  std::string_view tag,
                                                  std::string_view extension) {
    return create_unique_output(resolve_output_dir(options.output_directory, source),
                                derive_output_stem(source), tag, extension);
}

}  // namespace orbel
