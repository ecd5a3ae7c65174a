/*
 * Turns strings and doubles into JSON text. A string is first made valid UTF-8, then copied byte
 * by byte with escapes put in. A number is split into sign, digits and exponent, which are laid
 * out again in one of four shapes chosen by where the decimal point falls.
 */
#include "app/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "domain/path_text.hpp"

namespace orbel {

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string json_float(double value) {
    if (!std::isfinite(value))
        return "null";
    // Shortest round-trip digits in the form [-]d[.ddd]e±xx, then laid out like 12.5 or 1.25e30.
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    // atoi accepts the leading plus of an exponent such as "+01".
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point

    // Whole numbers: 1200 has digits "12" and point 4, so two zeros and ".0" follow. Zero gives
    // "0.0".
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        // The point falls inside the digits: "125" with point 2 gives 12.5.
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    } else if (-5 < point && point <= 0) {
        // Small fractions: 0.001 has digit "1" and point -2, giving two zeros after "0.".
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        // Outside those ranges the exponent stays: 1e16 has point 17, and 1e-6 has point -5.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
    return out;
}

}  // namespace orbel
