/*
 * Compares the leading bytes with fixed magic strings, one format after another, and returns the
 * name of the first that fits; a head too short for a signature simply does not match it.
 */
#include "engine/image/signature.hpp"

#include <string>

namespace orbel {

std::optional<std::string_view> image_format_from_signature(std::string_view head) {
    const auto at = [&](size_t offset, std::string_view magic) {
        return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
    };
    if (at(0, "\x89PNG\r\n\x1A\n"))
        return "Png";
    if (at(0, "\xFF\xD8\xFF"))
        return "Jpeg";
    if (at(0, "GIF87a") || at(0, "GIF89a"))
        return "Gif";
    // RIFF containers also hold WAV and AVI, so the form type at byte 8 decides.
    if (at(0, "RIFF") && at(8, "WEBP"))
        return "WebP";
    // The explicit length keeps the NUL bytes: a view made from the bare literal would end before
    // the first one.
    if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4)) ||
        at(0, std::string_view("II+\0", 4)) || at(0, std::string_view("MM\0+", 4)))
        return "Tiff";
    if (at(0, "BM"))
        return "Bmp";
    if (at(0, std::string_view("\0\0\1\0", 4)))
        return "Ico";
    if (at(0, "#?RADIANCE") || at(0, "#?RGBE"))
        return "Hdr";
    if (at(0, "\x76\x2F\x31\x01"))
        return "OpenExr";
    if (at(0, "farbfeld"))
        return "Farbfeld";
    if (at(4, "ftypavif") || at(4, "ftypavis"))
        return "Avif";
    if (at(0, "qoif"))
        return "Qoi";
    if (at(0, "DDS "))
        return "Dds";
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
        return "Pnm";
    return std::nullopt;
}

}  // namespace orbel
