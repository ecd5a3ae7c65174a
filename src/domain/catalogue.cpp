/*
 * Builds the list of conversion targets and cuts it down to what a selection of paths can use.
 * applicable_formats starts from catalogue(), which joins the fixed formats with those FFmpeg can
 * encode, and keeps the ones can_convert accepts for every path. wheel_items_from_formats wraps
 * formats for the wheel, and conversion_targets hides archives and the selection's own types and
 * puts the rest in order. Whether a target can be encoded is asked of encoder_available, so the
 * first such question may start FFmpeg.
 */
#include "domain/catalogue.hpp"

#include <algorithm>
#include <system_error>

#include "domain/ffmpeg.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

std::vector<FileFormat> fixed_formats() {
    return {
        {"jpg", "JPEG", FileFamily::image},
        {"png", "PNG", FileFamily::image},
        {"tiff", "TIFF", FileFamily::image},
        {"bmp", "BMP", FileFamily::image},
        {"gif", "GIF", FileFamily::image},
        {"pdf", "PDF", FileFamily::document},
        {"txt", "Plain text", FileFamily::document},
        {"rtf", "Rich text", FileFamily::document},
        {"html", "HTML", FileFamily::document},
        {"srt", "SubRip subtitles", FileFamily::subtitle},
        {"vtt", "WebVTT subtitles", FileFamily::subtitle},
        {"csv", "CSV table", FileFamily::spreadsheet},
        {"tsv", "TSV table", FileFamily::spreadsheet},
        {"zip", "ZIP archive", FileFamily::archive},
        {"tar", "TAR archive", FileFamily::archive},
        {"tgz", "Gzip TAR", FileFamily::archive},
    };
}

// Offered only when FFmpeg has the encoders they need.
std::vector<FileFormat> ffmpeg_formats() {
    return {
        {"mp3", "MP3", FileFamily::audio},   {"m4a", "M4A", FileFamily::audio},
        {"wav", "WAV", FileFamily::audio},   {"flac", "FLAC", FileFamily::audio},
        {"aiff", "AIFF", FileFamily::audio}, {"ogg", "OGG", FileFamily::audio},
        {"opus", "Opus", FileFamily::audio}, {"wma", "WMA", FileFamily::audio},
        {"mp4", "MP4", FileFamily::video},   {"mov", "QuickTime", FileFamily::video},
        {"webm", "WebM", FileFamily::video}, {"mkv", "Matroska", FileFamily::video},
        {"avi", "AVI", FileFamily::video},   {"wmv", "WMV", FileFamily::video},
        {"webp", "WebP", FileFamily::image}, {"avif", "AVIF", FileFamily::image},
    };
}

const std::set<std::string>& text_extensions() {
    static const std::set<std::string> set{"txt",  "md",  "markdown", "csv", "tsv", "log",
                                           "json", "xml", "yaml",     "yml", "rtf", "html",
                                           "htm",  "doc", "docx",     "odt"};
    return set;
}

bool is_one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The error_code overload reports a missing or unreadable path as false, where the other one would
// throw.
bool names_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::vector<FileFormat> catalogue() {
    auto formats = fixed_formats();
    // gif sits in the fixed list, so it is listed even without FFmpeg; its encoder is asked for in
    // can_convert, when the source is a video.
    for (auto& format : ffmpeg_formats()) {
        if (encoder_available(format.id))
            formats.push_back(std::move(format));
    }
    return formats;
}

// Extensions that name the same target: "tif" is "tiff", "jpeg" is "jpg", "heif" is "heic".
std::string normalised_extension(const fs::path& path) {
    std::string ext = lowercase_extension(path);
    if (ext == "tif")
        return "tiff";
    if (ext == "jpeg")
        return "jpg";
    if (ext == "heif")
        return "heic";
    return ext;
}

template <class Set>
bool all_in(const std::vector<std::string>& extensions, const Set& set) {
    return std::all_of(extensions.begin(), extensions.end(),
                       [&](const std::string& ext) { return set.contains(ext); });
}

std::vector<std::string_view> preferred_ids(const std::vector<fs::path>& paths) {
    std::vector<std::string> extensions;
    for (const auto& path : paths)
        extensions.push_back(lowercase_extension(path));
    if (all_in(extensions, video_extensions()))
        return {"mp4", "mov", "mkv", "avi", "wmv", "gif", "mp3"};
    if (all_in(extensions, image_extensions()))
        return {"jpg", "png", "webp", "heic", "tiff", "avif", "bmp", "pdf"};
    if (all_in(extensions, audio_extensions()))
        return {"mp3", "m4a", "wav", "flac", "ogg", "opus", "aiff", "wma"};
    return {};
}

}  // namespace

bool can_convert(const fs::path& path, const FileFormat& target) {
    const std::string_view id = target.id;
    // Settled before the folder test because a folder can be packed too.
    if (target.family == FileFamily::archive)
        return true;
    // Must come before the extension tests: a folder named holiday.png would otherwise count as an
    // image.
    if (names_directory(path))
        return false;
    const std::string ext = lowercase_extension(path);
    // No encoder is asked for here; catalogue() has already left out webp and avif when theirs is
    // missing.
    if (image_extensions().contains(ext))
        return target.family == FileFamily::image || id == "pdf";
    if (ext == "pdf")
        return is_one_of(id, {"tiff", "jpg", "png", "txt"});
    if (ext == "srt" || ext == "vtt")
        return is_one_of(id, {"srt", "vtt", "txt"});
    // Other targets go on to the text branch, which is where csv to html is accepted.
    if ((ext == "csv" || ext == "tsv") && is_one_of(id, {"csv", "tsv"}))
        return true;
    if (text_extensions().contains(ext))
        return is_one_of(id, {"html", "txt", "rtf"});
    if (audio_extensions().contains(ext))
        return target.family == FileFamily::audio && encoder_available(id);
    if (video_extensions().contains(ext)) {
        if (target.family == FileFamily::audio || target.family == FileFamily::video)
            return encoder_available(id);
        return id == "gif" && encoder_available("gif");
    }
    return false;
}

std::vector<FileFormat> applicable_formats(const std::vector<fs::path>& paths) {
    // all_of is true for no elements, so without this an empty selection would get the whole
    // catalogue.
    if (paths.empty())
        return {};
    std::vector<FileFormat> kept;
    for (auto& format : catalogue()) {
        const bool every = std::all_of(paths.begin(), paths.end(),
                                       [&](const fs::path& p) { return can_convert(p, format); });
        if (every)
            kept.push_back(std::move(format));
    }
    return kept;
}

std::vector<WheelItem> wheel_items_from_formats(const std::vector<FileFormat>& formats) {
    std::vector<WheelItem> items;
    items.reserve(formats.size());
    for (const auto& format : formats)
        items.push_back(WheelItem{format.id, format.title, format});
    return items;
}

std::vector<WheelItem> conversion_targets(const std::vector<WheelItem>& items,
                                          const std::vector<fs::path>& paths, WheelMode mode) {
    if (mode != WheelMode::convert || paths.empty())
        return items;

    // Normalised so that photo.jpeg hides the jpg target. A mixed selection hides the type of each
    // file: a.png with b.jpg loses both png and jpg.
    std::set<std::string> selected;
    for (const auto& path : paths)
        selected.insert(normalised_extension(path));

    std::vector<WheelItem> filtered;
    for (const auto& item : items) {
        const bool archive = item.format && item.format->family == FileFamily::archive;
        if (!archive && !selected.contains(item.id))
            filtered.push_back(item);
    }
    // A folder named photos can only become zip, tar or tgz, all dropped above; the unfiltered
    // list comes back so that the wheel is not empty.
    if (filtered.empty())
        return items;

    const auto preferred = preferred_ids(paths);
    if (preferred.empty())
        return filtered;
    std::vector<WheelItem> ordered;
    // The preferred order wins, and an item without a place in it is dropped, such as webm for a
    // video. For clip.mov the result is mp4, mkv, avi, wmv, gif, mp3, as far as items holds them.
    for (const auto id : preferred) {
        const auto found = std::find_if(filtered.begin(), filtered.end(),
                                        [&](const WheelItem& item) { return item.id == id; });
        if (found != filtered.end())
            ordered.push_back(*found);
    }
    return ordered;
}

}  // namespace orbel
