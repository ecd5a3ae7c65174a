/*
 * Trims white space by code point and fills counts into sentence patterns.
 */
#include "domain/text.hpp"

#include <glib.h>

namespace orbel {

std::string_view trim_unicode(std::string_view text) {
    // Unicode's White_Space set: GLib's spaces plus the line tabulation (U+000B) and NEL (U+0085),
    // which GLib files as controls.
    const auto is_space_at = [](const char* p) {
        // Malformed bytes come back as values that are not spaces, so trimming stops at them.
        const gunichar c = g_utf8_get_char_validated(p, -1);
        return c == 0x0B || c == 0x85 || g_unichar_isspace(c) != 0;
    };
    // GLib reads up to a terminating null, which a string_view need not have, hence the copy.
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
    // The offsets found in the copy are applied to the original view, so the result refers to the
    // caller's memory.
    return text.substr(static_cast<size_t>(p - begin), static_cast<size_t>(q - p));
}

std::string count_sentence(std::string_view pattern, size_t count) {
    std::string out;
    int placeholder = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // "{} file{}" gives "1 file" for 1 and "0 files" for 0.
        if (pattern.compare(i, 2, "{}") == 0) {
            out += placeholder++ == 0 ? std::to_string(count) : (count == 1 ? "" : "s");
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace orbel
