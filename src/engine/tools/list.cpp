/*
 * Decides which tools a selection of files is offered, and supplies the prompt for tools that ask
 * for values. list_tools reduces the paths to a few flags through classify, then appends tools
 * group by group, so the order of the calls is the order of the list. Extensions settle most of
 * it; images are also opened, where the leading bytes can overrule the extension and a GIF's
 * blocks are walked to rule out animations. The tool ids link the two halves: the id in a list
 * item is the one tool_prompt looks up.
 */
#include "engine/tools/list.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "domain/catalogue.hpp"
#include "domain/ffmpeg.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/signature.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// What the selection is made of; each flag holds for every path.
struct Selection {
    size_t count = 0;
    bool images = false;
    bool pdfs = false;
    bool videos = false;
    bool audio = false;
    // Each extension is a video or an audio one. One video and one audio file together set this
    // flag but neither of the two above.
    bool media = false;
};

// True for an empty list, which is why list_tools returns before classifying an empty selection.
template <class Test>
bool every(const std::vector<std::string>& extensions, Test test) {
    return std::all_of(extensions.begin(), extensions.end(), test);
}

Selection classify(const std::vector<fs::path>& paths) {
    std::vector<std::string> extensions;
    for (const auto& path : paths)
        extensions.push_back(lowercase_extension(path));
    // The returned test refers to the set without copying it, so it must not outlive the set. Each
    // use below ends within the expression that made it.
    const auto in = [](const std::set<std::string>& set) {
        return [&set](const std::string& ext) { return set.contains(ext); };
    };
    Selection selection;
    selection.count = paths.size();
    // Files are opened only when every extension is an image extension.
    selection.images = every(extensions, in(image_extensions())) &&
                       std::all_of(paths.begin(), paths.end(), is_static_image);
    selection.pdfs = every(extensions, [](const std::string& ext) { return ext == "pdf"; });
    selection.videos = every(extensions, in(video_extensions()));
    selection.audio = every(extensions, in(audio_extensions()));
    selection.media = every(extensions, [](const std::string& ext) {
        return video_extensions().contains(ext) || audio_extensions().contains(ext);
    });
    return selection;
}

void add(std::vector<WheelItem>& items, const char* id, const char* title) {
    items.push_back(wheel_item_new(id, title));
}

// Collage and PDF creation join several pictures, so they are offered from two files up.
void add_image_tools(std::vector<WheelItem>& items, const Selection& s) {
    add(items, "compressImage", "Compress");
    add(items, "resize", "Resize");
    add(items, "rotate", "Rotate");
    add(items, "stripMetadata", "Strip Metadata");
    add(items, "ocr", "Recognize Text");
    add(items, "cropImage", "Crop");
    add(items, "readQR", "Read QR");
    if (s.count > 1) {
        add(items, "collage", "Collage");
        add(items, "imagesPDF", "Images \u2192 PDF");
    }
}

// Merging needs at least two documents and organizing exactly one, since a page order refers to a
// single document. Splitting and text extraction are offered for any number.
void add_pdf_tools(std::vector<WheelItem>& items, const Selection& s) {
    if (s.count > 1)
        add(items, "mergePDF", "Merge PDFs");
    add(items, "splitPDF", "Split PDF");
    add(items, "pdfText", "Extract Text");
    if (s.count == 1)
        add(items, "organizePDF", "Organize PDF");
}

// Tools appear only when the encoder they depend on is available. With mp4 but no m4a, a video
// selection gets Compress, Trim, Mute and Speed but not Extract Audio. A mix of video and audio
// gets at most Extract Audio, because neither ready flag can be true for it.
void add_media_tools(std::vector<WheelItem>& items, const Selection& s) {
    const bool mp4 = encoder_available("mp4");
    const bool m4a = encoder_available("m4a");
    const bool video_ready = s.videos && mp4;
    const bool audio_ready = s.audio && m4a;
    if (video_ready || audio_ready) {
        add(items, "compressMedia", "Compress");
        add(items, "trimMedia", "Trim");
    }
    if (video_ready) {
        add(items, "muteVideo", "Mute");
        add(items, "videoSpeed", "Speed");
    }
    if (m4a)
        add(items, "extractAudio", "Extract Audio");
    if (audio_ready) {
        add(items, "normalizeAudio", "Normalize");
        add(items, "audioChannels", "Channels");
    }
}

// The format a file's extension names; heic, heif and jp2 name none.
std::optional<std::string_view> format_from_extension(const std::string& extension) {
    // Built once, on the first call. The values view string literals, so a returned view stays
    // valid for the life of the program.
    static const std::map<std::string, std::string_view, std::less<>> formats = {
        {"jpg", "Jpeg"},  {"jpeg", "Jpeg"}, {"png", "Png"}, {"webp", "WebP"}, {"tif", "Tiff"},
        {"tiff", "Tiff"}, {"bmp", "Bmp"},   {"gif", "Gif"}, {"avif", "Avif"}, {"ico", "Ico"},
    };
    const auto found = formats.find(extension);
    return found == formats.end() ? std::nullopt : std::optional(found->second);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Walks a GIF's blocks through an 8 KiB buffer without decoding any pixel data.
class GifBlocks {
  public:
    // Reads `file` from its start; the stream takes the descriptor over.
    explicit GifBlocks(FileDescriptor file) {
        // Reading the signature may have moved the offset, and fdopen keeps the current one. On
        // failure here or in fdopen the stream stays null, which read_header reports as false.
        if (::lseek(file.get(), 0, SEEK_SET) != 0)
            return;
        file_.reset(::fdopen(file.get(), "rb"));
        if (file_) {
            // Once fdopen succeeds, fclose will close the descriptor, so ownership is given up
            // only now. Releasing earlier would leak it when fdopen fails, and not releasing would
            // close it twice.
            file.release();
            // setvbuf has to come before the first read of the stream.
            std::setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
        }
    }

    // The signature, the screen descriptor and the global palette.
    bool read_header() {
        // Six bytes of signature and seven of screen descriptor; byte 10 holds the flags that tell
        // whether a global palette follows and how long it is.
        unsigned char header[13];
        if (!file_ || !read(header, sizeof header))
            return false;
        const std::string_view signature(reinterpret_cast<const char*>(header), 6);
        if (signature != "GIF87a" && signature != "GIF89a")
            return false;
        return skip_palette(header[10]);
    }

    // Entries of the frame sequence, stopping at `limit`. A damaged block is one entry and ends
    // the walk, as a decoder reports an error in place of a frame; ending at a block boundary
    // without the trailer byte is tolerated.
    int count_frames(int limit) {
        // Call only after read_header has returned true: that leaves the stream open and standing
        // at the first block. One picture followed by the trailer gives 1.
        int entries = 0;
        while (entries < limit) {
            const int introducer = std::getc(file_.get());
            // 0x3B is the trailer byte.
            if (introducer == EOF || introducer == 0x3B)
                return entries;
            // An extension block, such as a comment or a frame delay: a label byte and then
            // sub-blocks. It is no frame, so it adds nothing unless it is cut short. A picture
            // followed by a truncated extension therefore gives 2.
            if (introducer == 0x21) {
                if (std::getc(file_.get()) == EOF || !skip_sub_blocks())
                    return entries + 1;
                continue;
            }
            ++entries;
            // Counted before it is read, so a truncated picture and an unknown block each weigh as
            // one entry. For an unknown block the test stops at the first half and no descriptor
            // is read.
            if (introducer != 0x2C || !skip_image())
                return entries;
        }
        return entries;
    }

  private:
    // A short read counts as failure, whether from the end of the file or an error.
    bool read(unsigned char* out, size_t size) {
        return std::fread(out, 1, size, file_.get()) == size;
    }

    // Reads the bytes and drops them instead of seeking, because a seek past the end of a file
    // succeeds and would hide a truncated block.
    bool skip(size_t size) {
        unsigned char scratch[256];
        while (size > 0) {
            const size_t part = std::min(size, sizeof scratch);
            if (!read(scratch, part))
                return false;
            size -= part;
        }
        return true;
    }

    // A colour table follows when the top bit of the flags is set.
    bool skip_palette(unsigned char flags) {
        // The low three bits, n, give 2^(n+1) colours of three bytes each: n = 0 skips 6 bytes and
        // n = 7 skips 768.
        return (flags & 0x80) == 0 || skip(3u << ((flags & 0x07) + 1));
    }

    // Each sub-block starts with its length, 1 to 255, and a zero length ends the chain. Reaching
    // the end of the file before that zero is a failure.
    bool skip_sub_blocks() {
        for (;;) {
            const int size = std::getc(file_.get());
            if (size == EOF)
                return false;
            if (size == 0)
                return true;
            if (!skip(static_cast<size_t>(size)))
                return false;
        }
    }

    // The image descriptor, its local palette, the code size and the data sub-blocks.
    bool skip_image() {
        // Four 16-bit values for position and size, then the flags in byte 8. The && chain follows
        // the order of the parts in the file, so it must not be rearranged.
        unsigned char descriptor[9];
        return read(descriptor, sizeof descriptor) && skip_palette(descriptor[8]) && skip(1) &&
               skip_sub_blocks();
    }

    char buffer_[8192];  // declared first, so the stream is closed before it goes
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// Whether the GIF holds fewer than two frames; one whose header cannot be read is not still.
bool is_still_gif(FileDescriptor file) {
    GifBlocks gif(std::move(file));
    // Two entries are enough to settle the answer, so a long animation is not read to its end. A
    // GIF with a good header and no frames counts 0 and passes as still.
    return gif.read_header() && gif.count_frames(2) < 2;
}

}  // namespace

// Labels and defaults are parallel lists: the default at an index belongs to the label at the same
// index.
OrderedJson to_json(const PromptSpec& prompt) {
    OrderedJson out = OrderedJson::object();
    out["title"] = prompt.title;
    out["message"] = prompt.message;
    out["labels"] = prompt.labels;
    out["defaults"] = prompt.defaults;
    return out;
}

// False for a file that cannot be opened or read, for an unknown format and for a GIF that is not
// still.
bool is_static_image(const fs::path& path) {
    // A named pipe or a device is not an image, and must not hold up the caller.
    auto file = open_source_file(path);
    if (!file)
        return false;
    // A first guess from the name, used when the leading bytes are not recognised.
    std::optional<std::string_view> format = format_from_extension(lowercase_extension(path));
    char head[image_signature_length] = {};
    const auto read = read_leading_bytes(file->get(), head, sizeof head);
    if (!read)
        return false;
    // The content wins over the name, so an animated GIF named "photo.jpg" still has its frames
    // counted. The view is cut to the bytes really read, as a file may be shorter than the buffer.
    if (const auto recognised = image_format_from_signature(std::string_view(head, *read)))
        format = recognised;
    // A heic, heif or jp2 file gets this far without a format unless its signature is recognised.
    if (!format)
        return false;
    if (*format != "Gif")
        return true;
    return is_still_gif(std::move(*file));
}

// The flags are not exclusive: a video selection also counts as media, so it gets Snapshots first
// and the media tools after. A selection that matches no group still gets Details.
std::vector<WheelItem> list_tools(const std::vector<fs::path>& paths) {
    if (paths.empty())
        return {};
    const Selection selection = classify(paths);
    std::vector<WheelItem> items;
    if (selection.images)
        add_image_tools(items, selection);
    if (selection.pdfs)
        add_pdf_tools(items, selection);
    if (selection.videos)
        add(items, "snapshots", "Snapshots");
    if (selection.media)
        add_media_tools(items, selection);
    add(items, "metadata", "Details");
    return items;
}

// The order of the labels matters, because the typed values are read by position: crop_image_tool
// takes them as left, top, width and height. Limits named in the messages are only text here, so
// the tool itself has to check what was typed.
std::optional<PromptSpec> tool_prompt(std::string_view tool_id) {
    if (tool_id == "resize")
        return PromptSpec{"Resize images",
                          "Set the longest edge in pixels. Results are saved as new PNG files.",
                          {"Maximum dimension"},
                          {"1600"}};
    if (tool_id == "cropImage")
        return PromptSpec{
            "Crop images",
            "Enter pixel coordinates from the top-left of the upright image. The same rectangle "
            "applies to every image; each must contain the entire rectangle. New PNG copies are "
            "saved.",
            {"Left (x)", "Top (y)", "Width", "Height"},
            {"0", "0", "400", "400"}};
    if (tool_id == "trimMedia")
        return PromptSpec{"Trim media",
                          "Enter start and end times in seconds. The same range applies to every "
                          "selected file.",
                          {"Start (seconds)", "End (seconds)"},
                          {"0", "10"}};
    if (tool_id == "snapshots")
        return PromptSpec{"Video snapshots",
                          "Enter comma-separated times in seconds. Each time creates a new PNG "
                          "image from every selected video.",
                          {"Times (seconds)"},
                          {"0"}};
    if (tool_id == "videoSpeed")
        return PromptSpec{"Change video speed",
                          "Set a speed multiplier from 0.25 to 4. Audio pitch is preserved. New "
                          "MP4 copies are saved.",
                          {"Speed multiplier"},
                          {"1.5"}};
    if (tool_id == "organizePDF")
        return PromptSpec{"Organize PDF",
                          "List every page number once in the desired order. Rotation turns all "
                          "pages clockwise. A new PDF copy is saved.",
                          {"Page order", "Rotation (0, 90, 180, or 270)"},
                          {"", "0"}};
    if (tool_id == "audioChannels")
        return PromptSpec{"Audio channels",
                          "Choose 1 for mono or 2 for stereo. New AAC audio copies are saved.",
                          {"Channels (1 or 2)"},
                          {"2"}};
    // A tool that asks for nothing and an unknown id look the same to the caller.
    return std::nullopt;
}

}  // namespace orbel
