/*
 * Supplies the mode names, the extension of a path and the extension sets by which the catalogue
 * sorts files into images, audio and video.
 */
#include <glib.h>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"

namespace orbel {

std::string_view wheel_mode_name(WheelMode mode) {
    switch (mode) {
        case WheelMode::convert:
            return "convert";
        case WheelMode::tools:
            return "tools";
        case WheelMode::actions:
            return "actions";
    }
    // Reached only by a value that is none of the enumerators.
    return "convert";
}

std::string lowercase_extension(const std::filesystem::path& path) {
    const std::string name = lossy_utf8(final_component(path));
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".bashrc" gives "", while
    // "archive.tar.gz" gives "gz". A name that ends in a dot gives "" too, through the empty
    // substring.
    if (dot == std::string::npos || dot == 0)
        return "";
    // Code point by code point, with no regard to the user's locale: under a Turkic locale a
    // locale-aware mapping turns "GIF" into "gıf", which no extension set knows.
    const std::string ext = name.substr(dot + 1);
    std::string lower;
    lower.reserve(ext.size());
    // g_utf8_next_char trusts the lead byte for the step, so the text must already be valid UTF-8
    // here.
    for (const char* p = ext.c_str(); *p != '\0'; p = g_utf8_next_char(p))
        append_utf8(lower, g_unichar_tolower(g_utf8_get_char(p)));
    return lower;
}

// Looked up with extensions that were lower-cased but not normalised, so each spelling needs its
// own entry.
const std::set<std::string>& image_extensions() {
    static const std::set<std::string> set{"jpg", "jpeg", "png",  "heic", "heif", "tiff", "tif",
                                           "bmp", "gif",  "webp", "avif", "ico",  "jp2"};
    return set;
}

const std::set<std::string>& audio_extensions() {
    static const std::set<std::string> set{"mp3",  "m4a", "aac", "wav",  "wave", "flac",
                                           "aiff", "aif", "ogg", "opus", "wma",  "caf"};
    return set;
}

const std::set<std::string>& video_extensions() {
    static const std::set<std::string> set{"mp4",  "mov",  "m4v", "mkv", "avi",
                                           "webm", "mpeg", "mpg", "wmv"};
    return set;
}

}  // namespace orbel
