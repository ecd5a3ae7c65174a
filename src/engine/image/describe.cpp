/*
 * Builds a text of up to three lines about an image: file size, pixel dimensions and format name.
 * Each helper gives nullopt when it cannot answer, and describe_image leaves that line out instead
 * of failing, so an unreadable path can give an empty string. The dimensions also act as a gate:
 * the format is looked up only when they were found.
 */
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/catalogue.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/images.hpp"
#include "engine/image/signature.hpp"

namespace orbel {
namespace {

std::optional<std::string_view> format_from_extension(const std::string& extension) {
    // Built once, on the first call. The values view string literals, so the result stays valid
    // after the call returns.
    static const std::map<std::string, std::string_view> formats = {
        {"avif", "Avif"},   {"jpg", "Jpeg"},          {"jpeg", "Jpeg"},   {"jfif", "Jpeg"},
        {"png", "Png"},     {"gif", "Gif"},           {"webp", "WebP"},   {"tif", "Tiff"},
        {"tiff", "Tiff"},   {"tga", "Tga"},           {"dds", "Dds"},     {"bmp", "Bmp"},
        {"ico", "Ico"},     {"hdr", "Hdr"},           {"exr", "OpenExr"}, {"pbm", "Pnm"},
        {"pam", "Pnm"},     {"ppm", "Pnm"},           {"pgm", "Pnm"},     {"pnm", "Pnm"},
        {"ff", "Farbfeld"}, {"farbfeld", "Farbfeld"}, {"qoi", "Qoi"},     {"pcx", "Pcx"},
    };
    const auto found = formats.find(extension);
    return found == formats.end() ? std::nullopt : std::optional(found->second);
}

// The file's content outranks its name: the extension is consulted only when the leading bytes
// match no known signature. A file that cannot be opened or read gets no format, even if its
// extension is in the table.
std::optional<std::string_view> recognise_format(const std::filesystem::path& path) {
    const auto file = open_source_file(path);
    if (!file)
        return std::nullopt;
    char head[image_signature_length] = {};
    const auto got = read_leading_bytes(file->get(), head, sizeof head);
    if (!got)
        return std::nullopt;
    // Only the bytes actually read are examined, as a file may be shorter than the buffer.
    if (const auto format = image_format_from_signature(std::string_view(head, *got)))
        return format;
    return format_from_extension(lowercase_extension(path));
}

std::optional<std::string> size_line(const std::filesystem::path& path) {
    // With an error code, file_size reports a missing file here instead of throwing.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    char line[64];
    // The number is padded to eight characters: 1536 bytes give 1.5 after five spaces.
    std::snprintf(line, sizeof line, "%8.1f KB", static_cast<double>(bytes) / 1024.0);
    return line;
}

// Width and height when the file decodes whole with the decoder its extension names. An image too
// large to decode is described from its header alone.
std::optional<std::pair<int, int>> image_size(const std::filesystem::path& path) {
    const auto header = read_image_header(path);
    if (!header)
        return std::nullopt;
    // Returns before load_image, so no pixels are decoded and damage in such a file goes
    // unnoticed.
    if (!header->within_budget)
        return std::pair(header->width, header->height);
    const auto image = load_image(path);
    if (!image)
        return std::nullopt;
    try {
        (void)image->avg();  // touches every pixel, so a broken file fails here
    } catch (const vips::VError&) {
        // libvips collects messages in a shared error buffer, where this one could otherwise turn
        // up in the text of a later failure.
        discard_image_library_error();
        return std::nullopt;
    }
    return std::pair(image->width(), image->height());
}

}  // namespace

std::string describe_image(const std::filesystem::path& path) {
    std::string text;
    const auto append = [&](const std::string& line) {
        // The break goes before every line but the first, so a missing size line leaves no blank
        // line at the top.
        if (!text.empty())
            text += '\n';
        text += line;
    };
    if (const auto size = size_line(path))
        append(*size);
    if (const auto dims = image_size(path)) {
        append(std::to_string(dims->first) + " \u00D7 " + std::to_string(dims->second) + " px");
        if (const auto format = recognise_format(path))
            append(std::string(*format));
    }
    return text;
}

}  // namespace orbel
