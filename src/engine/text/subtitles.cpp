/*
 * Reads subtitle cues from SubRip or WebVTT text with one line-based parser, and turns them into
 * either format or into plain text. read_subtitle_cues loads the text, cuts it into lines and
 * gives each to handle_line, which drives a CueCollector; the collector passes every finished cue
 * to the caller's visitor. convert_subtitles plugs in a CueWriter there, subtitle_text a lambda
 * that joins the texts. Times travel as seconds in a double, and a timing that cannot be read
 * counts as 0.
 */
#include "engine/text/subtitles.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "domain/catalogue.hpp"
#include "domain/text.hpp"
#include "engine/files/text_writer.hpp"
#include "engine/text/documents.hpp"

namespace orbel {
namespace {

std::string format_time(double seconds, char separator);

bool is_blank(std::string_view line) {
    return trim_unicode(line).empty();
}

// Cues are gathered line by line; a cue stays open until a blank line, a header, a note or the
// next timing line closes it, and is handed on as it closes.
class CueCollector {
  public:
    explicit CueCollector(const CueVisitor& visit) : visit_(visit) {}

    // Does nothing when no cue is open, so several blank lines in a row do not deliver a cue
    // twice.
    void close() {
        if (!open_)
            return;
        // The collector reuses this one cue, and the next open() clears its text, so a visitor
        // must copy what it wants to keep.
        visit_(cue_);
        ++count_;
        open_ = false;
    }
    void open(double start, double end) {
        // A timing line that follows without a blank line still delivers the cue before it. A cue
        // that got no text is delivered too, with an empty one.
        close();
        open_ = true;
        has_text_ = false;
        cue_.text.clear();
        cue_.start = start;
        cue_.end = end;
    }
    void add_text(std::string_view line) {
        // Text outside a cue is dropped. This is how the number above a SubRip timing line
        // disappears, and the lines of a note after its first.
        if (!open_)
            return;
        if (has_text_)
            cue_.text += '\n';
        cue_.text += line;
        has_text_ = true;
    }
    size_t count() const { return count_; }

  private:
    // Held by reference, so the visitor must outlive the collector.
    const CueVisitor& visit_;
    SubtitleCue cue_;
    bool open_ = false;
    bool has_text_ = false;
    size_t count_ = 0;
};

// Writes cues as they come, numbered from 1: WebVTT when the output's extension is "vtt", else
// SubRip.
class CueWriter {
  public:
    explicit CueWriter(const ReservedOutput& output)
        : out_(output), separator_(lowercase_extension(output.path()) == "vtt" ? '.' : ',') {
        if (separator_ == '.')
            out_.write("WEBVTT\n\n");
    }
    void add(const SubtitleCue& cue) {
        out_.write(std::to_string(++number_));
        out_.put('\n');
        out_.write(format_time(cue.start, separator_));
        out_.write(" --> ");
        out_.write(format_time(cue.end, separator_));
        out_.put('\n');
        out_.write(cue.text);
        // The blank line is what ends a cue in both formats.
        out_.write("\n\n");
    }
    Status finish() { return out_.finish(); }

  private:
    TextFileWriter out_;
    char separator_;
    size_t number_ = 0;
};

// Unicode's White_Space set: GLib's spaces plus the line tabulation and NEL, which GLib files as
// controls.
bool is_white_space(gunichar c) {
    return c == 0x0B || c == 0x85 || g_unichar_isspace(c) != 0;
}

// The first white-space-separated word of `text`.
std::string_view first_word(std::string_view text) {
    text = trim_unicode(text);
    // The GLib calls below walk up to a terminating null, which a string_view does not promise,
    // hence the copy. g_utf8_next_char takes its step from the first byte of a character, so the
    // text must be valid UTF-8, as read_document_text delivers it.
    const std::string bounded(text);
    const char* begin = bounded.c_str();
    const char* p = begin;
    while (*p != '\0' && !is_white_space(g_utf8_get_char_validated(p, -1)))
        p = g_utf8_next_char(p);
    // The offset found in the copy holds for `text` as well, so the result points into the
    // caller's characters and not into the local string.
    return text.substr(0, static_cast<size_t>(p - begin));
}

void handle_line(CueCollector& cues, std::string_view line) {
    if (is_blank(line) || trim_unicode(line) == "WEBVTT" || line.starts_with("NOTE")) {
        cues.close();
        return;
    }
    // Tested after the closing lines and before plain text, so a timing line is never added to a
    // cue's text.
    if (const size_t arrow = line.find("-->"); arrow != std::string_view::npos) {
        const double start = parse_subtitle_time(line.substr(0, arrow)).value_or(0);
        // WebVTT may put settings after the end time: from " 00:00:04.000 align:start" only
        // "00:00:04.000" is parsed.
        const std::string_view end_word = first_word(line.substr(arrow + 3));
        const double end = end_word.empty() ? 0 : parse_subtitle_time(end_word).value_or(0);
        cues.open(start, end);
        return;
    }
    cues.add_text(line);
}

// Whether a number too far from 1 for a double lies below it: the power of ten of its first
// significant digit is negative. `number` has no sign and is well formed.
bool underflows(std::string_view number) {
    // Asked only after from_chars has found the number out of range, when the one open question is
    // in which direction. "1e400" has place 0 and exponent 400, so it is too large; "0.001e-400"
    // has place -3 and exponent -400, so it is too small.
    const size_t exponent_at = number.find_first_of("eE");
    int64_t exponent = 0;
    if (exponent_at != std::string_view::npos) {
        auto digits = number.substr(exponent_at + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+')
            digits.remove_prefix(1);
        for (const char c : digits)
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
        if (negative)
            exponent = -exponent;
    }
    const auto mantissa = number.substr(0, exponent_at);
    const auto whole = mantissa.substr(0, mantissa.find('.'));
    // Without a point, whole.size() + 1 would lie past the end and substr would throw; the minimum
    // makes the fraction empty instead.
    const auto fraction = mantissa.substr(std::min(whole.size() + 1, mantissa.size()));
    int64_t place = 0;
    // "250" has its first significant digit at place 2, "0.004" at place -3. A number out of range
    // has a nonzero digit somewhere, so one of the two searches finds it.
    if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos)
        place = static_cast<int64_t>(whole.size() - first) - 1;
    else
        place = -static_cast<int64_t>(fraction.find_first_not_of('0')) - 1;
    return place + exponent < 0;
}

// A decimal number as written in a time: optional sign, digits with an optional fraction, an
// optional exponent; nothing else. A number too large for a double fails; one too small reads
// as the nearest double, zero.
std::optional<double> parse_decimal(std::string_view part) {
    size_t i = 0;
    // Moves the shared position past a run of digits and returns how many there were.
    const auto digits = [&] {
        const size_t from = i;
        while (i < part.size() && part[i] >= '0' && part[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < part.size() && (part[i] == '+' || part[i] == '-'))
        ++i;
    // from_chars accepts no plus sign, so the number starts after any sign and a minus is applied
    // at the end.
    const size_t number_start = i;
    size_t mantissa = digits();
    if (i < part.size() && part[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not. An empty part
    // fails here as well, so part[0] exists further down.
    if (mantissa == 0)
        return std::nullopt;
    if (i < part.size() && (part[i] == 'e' || part[i] == 'E')) {
        ++i;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    // Checking the form first also refuses "inf" and "nan", which from_chars would accept.
    if (i != part.size())
        return std::nullopt;
    double value = 0;
    const auto number = part.substr(number_start);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports too large and too small with the same code and leaves value unset by the
    // text, so underflows() has to tell them apart.
    if (error == std::errc::result_out_of_range) {
        if (!underflows(number))
            return std::nullopt;
        value = 0.0;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return part[0] == '-' ? -value : value;
}

// "HH:MM:SS.mmm" with the separator of the format; hours may take more than two digits.
std::string format_time(double seconds, char separator) {
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    // Rounding to whole milliseconds before splitting lets the carry reach every field: 59.9996
    // seconds become 60000 ms and print as 00:01:00.000, not with 1000 in the last field.
    const double rounded = std::round(seconds * 1000);
    const uint64_t ms =
        rounded >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(rounded);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu%c%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60), separator,
                  static_cast<unsigned long long>(ms % 1000));
    return buffer;
}

}  // namespace

// On failure the visitor has not been called: either the text could not be read or no cue was
// delivered.
Status read_subtitle_cues(const std::filesystem::path& path, const CueVisitor& visit) {
    auto text = read_document_text(path);
    if (!text)
        return text.failure();
    CueCollector cues(visit);
    const std::string_view all = *text;
    // With <= a text that ends in a line feed, or is empty, gets one last empty line, which merely
    // closes a cue. pos then becomes size + 1 and ends the loop.
    for (size_t pos = 0; pos <= all.size();) {
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        handle_line(cues, line);
        pos = end + 1;
    }
    // The last cue may end with the file instead of a blank line.
    cues.close();
    if (cues.count() == 0)
        return fail("No subtitle cues found in this file.");
    return {};
}

Status convert_subtitles(const std::filesystem::path& source, const ReservedOutput& output) {
    CueWriter writer(output);
    const auto read = read_subtitle_cues(source, [&](const SubtitleCue& cue) { writer.add(cue); });
    // The writer is finished even when reading failed, but the reading failure is the one
    // reported, as it is the cause.
    const auto written = writer.finish();
    return read ? written : read;
}

Result<std::string> subtitle_text(const std::filesystem::path& path) {
    std::string text;
    bool first = true;
    const auto read = read_subtitle_cues(path, [&](const SubtitleCue& cue) {
        // A flag instead of a test for empty text, so that a first cue without text is still
        // followed by its separator.
        if (!first)
            text += "\n\n";
        text += cue.text;
        first = false;
    });
    if (!read)
        return read.failure();
    return text;
}

// Works from left to right in base 60: "01:02:03,500" goes 1, 62, 3723.5. The number of parts is
// free, so "02:03" is 123 and "90" is 90.
std::optional<double> parse_subtitle_time(std::string_view text) {
    std::string time(trim_unicode(text));
    // SubRip writes a comma before the milliseconds, WebVTT a point; parse_decimal knows only the
    // point.
    for (char& c : time) {
        if (c == ',')
            c = '.';
    }
    double value = 0;
    size_t pos = 0;
    for (;;) {
        const size_t colon = time.find(':', pos);
        const auto part = std::string_view(time).substr(
            pos, colon == std::string::npos ? std::string::npos : colon - pos);
        const auto number = parse_decimal(part);
        // One bad part fails the whole time, including an empty one as in "1::2".
        if (!number)
            return std::nullopt;
        value = value * 60 + *number;
        if (!std::isfinite(value))
            return std::nullopt;  // too large for a time
        if (colon == std::string::npos)
            return value;
        pos = colon + 1;
    }
}

}  // namespace orbel
