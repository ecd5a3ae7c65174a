#include "engine/image/images.hpp"
#include "engine/files/write_all.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <map>

#include "domain/catalogue.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/read_whole_file.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/budget.hpp"
#include "engine/image/ops.hpp"

namespace orbel {
namespace {

using vips::VError;
using vips::VImage;

constexpr int kPngCompression = 4;

enum class Decoder { jpeg, png, gif, webp, tiff, heif, jp2k, pnm, radiance, bmp, ico };

// The decoder is chosen by the extension alone: a PNG named photo.jpg goes to the JPEG decoder.
std::optional<Decoder> decoder_for(const std::string& extension) {
    static const std::map<std::string, Decoder> decoders = {
        {"jpg", Decoder::jpeg},     {"jpeg", Decoder::jpeg}, {"jfif", Decoder::jpeg},
        {"png", Decoder::png},      {"gif", Decoder::gif},   {"webp", Decoder::webp},
        {"tif", Decoder::tiff},     {"tiff", Decoder::tiff}, {"heic", Decoder::heif},
        {"heif", Decoder::heif},    {"avif", Decoder::heif}, {"jp2", Decoder::jp2k},
        {"j2k", Decoder::jp2k},     {"pbm", Decoder::pnm},   {"pgm", Decoder::pnm},
        {"ppm", Decoder::pnm},      {"pnm", Decoder::pnm},   {"pfm", Decoder::pnm},
        {"hdr", Decoder::radiance}, {"bmp", Decoder::bmp},   {"ico", Decoder::ico},
    };
    const auto found = decoders.find(extension);
    return found == decoders.end() ? std::nullopt : std::optional(found->second);
}

Failure read_failure(const std::filesystem::path& path, const std::string& why) {
    return fail("Could not read " + path_to_text(path) + ": " + why);
}

Failure write_failure(const std::filesystem::path& path, const std::string& why) {
    return fail("Could not write " + path_to_text(path) + ": " + why);
}

// How a file's pixels are read: whole into memory, or a few rows at a time as the output is
// written.
enum class Decode { whole, streamed };

// BMP and ICO go through ImageMagick, which trusts content over names: hold it to the extension,
// and hand it bytes rather than a file name, which it would parse for prefixes and suffixes.
Result<Image> open_through_magick(std::string_view bytes, Decoder decoder, vips::VOption* options) {
    const bool signature_ok = decoder == Decoder::bmp
                                  ? bytes.starts_with("BM")
                                  : bytes.starts_with(std::string_view("\0\0\1\0", 4));
    if (!signature_ok) {
        delete options;
        return fail(decoder == Decoder::bmp ? "not a BMP file" : "not an ICO file");
    }
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    try {
        VImage image = VImage::magickload_buffer(blob, options);
        vips_area_unref(VIPS_AREA(blob));
        return image;
    } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
    }
}

VipsAccess access_for(Decode decode) {
    return decode == Decode::whole ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
}

vips::VOption* load_options(VipsAccess access) {
    return VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// `shrink`: 1, or 2, 4 or 8 for a JPEG decoded at that fraction of its size.
vips::VOption* load_options(VipsAccess access, Decoder decoder, int shrink) {
    auto* options = load_options(access);
    if (decoder == Decoder::jpeg && shrink > 1)
        options->set("shrink", shrink);
    return options;
}

// Reads the header through `decoder`; pixels are decoded later, when they are first asked for.
VImage open_source(const vips::VSource& source, Decoder decoder, VipsAccess access,
                   int shrink = 1) {
    auto* options = load_options(access, decoder, shrink);
    switch (decoder) {
        case Decoder::jpeg:
            return VImage::jpegload_source(source, options);
        case Decoder::png:
            return VImage::pngload_source(source, options);
        case Decoder::gif:
            return VImage::gifload_source(source, options);
        case Decoder::webp:
            return VImage::webpload_source(source, options);
        case Decoder::tiff:
            return VImage::tiffload_source(source, options);
        case Decoder::heif:
            return VImage::heifload_source(source, options);
        case Decoder::jp2k:
            return VImage::jp2kload_source(source, options);
        case Decoder::pnm:
            return VImage::ppmload_source(source, options);
        case Decoder::radiance:
            return VImage::radload_source(source, options);
        case Decoder::bmp:
        case Decoder::ico:
            break;
    }
    delete options;
    throw VError("unknown decoder");
}

// Opens from the checked, open file rather than by name, so what is read is the regular file
// that was checked.
Result<Image> open_file(const std::filesystem::path& path, Decoder decoder, VipsAccess access,
                        int shrink = 1) {
    if (decoder == Decoder::bmp || decoder == Decoder::ico) {
        const auto bytes = read_whole_file(path);
        if (!bytes)
            return bytes.failure();
        return open_through_magick(*bytes, decoder, load_options(access));
    }
    auto file = open_source_file(path);
    if (!file)
        return file.failure();
    // The source holds a duplicate of the descriptor for as long as the image needs it.
    return open_source(vips::VSource::new_from_descriptor(file->get()), decoder, access, shrink);
}

ImageSize size_of(const VImage& header) {
    return {static_cast<uint64_t>(header.width()), static_cast<uint64_t>(header.height()),
            static_cast<uint64_t>(VIPS_IMAGE_SIZEOF_PEL(header.get_image()))};
}

// What a load holds: a few rows, or `copies` of the whole picture (see image_copies).
struct Hold {
    Decode decode = Decode::whole;
    uint64_t copies = image_copies::picture;
};

constexpr Hold kStreamed{Decode::streamed, 0};

// `source_bytes`: the size of the file or buffer the image comes from. libheif decodes a picture
// whole whatever access is asked of it, so a HEIF or AVIF is budgeted also when streamed.
Status check_size(const VImage& header, uint64_t source_bytes, Decoder decoder, Hold hold) {
    const uint64_t copies = (hold.decode == Decode::whole ? hold.copies : 0) +
                            (decoder == Decoder::heif ? image_copies::heif_decoder : 0);
    return copies != 0 ? check_whole_image_size(size_of(header), source_bytes, copies)
                       : check_streamed_image_size(size_of(header), source_bytes);
}

uint64_t file_size_of(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// The header is checked before a pixel is decoded; a whole decode then happens at once. The
// header's height already spans every page the decoder was asked for (one page of an animation
// here).
Result<Image> checked(Result<Image> header, uint64_t source_bytes, Decoder decoder, Hold hold) {
    if (!header)
        return header;
    if (auto fits = check_size(*header, source_bytes, decoder, hold); !fits)
        return fits.failure();
    if (hold.decode == Decode::whole)
        return header->copy_memory();
    return header;
}

Failure load_failure(const std::filesystem::path& path, const std::string& why) {
    if (tells_of_exhausted_memory(why))
        return fail(not_enough_memory(path));
    return read_failure(path, why);
}

Result<Image> load_file(const std::filesystem::path& path, Hold hold, int shrink = 1) {
    ensure_image_library();
    const auto decoder = decoder_for(lowercase_extension(path));
    if (!decoder)
        return read_failure(path, "the file extension was not recognised as an image format");
    try {
        auto image = checked(open_file(path, *decoder, access_for(hold.decode), shrink),
                             file_size_of(path), *decoder, hold);
        discard_image_library_error();  // notes of trouble the decoder recovered from
        if (!image)
            return read_failure(path, image.error());
        return image;
    } catch (const VError& error) {
        return load_failure(path, image_library_error(error));
    }
}

// The largest JPEG shrink on load that leaves each side at least twice the size asked for.
int jpeg_shrink_for(int width, int height, int target_width, int target_height) {
    for (const int shrink : {8, 4, 2}) {
        if (int64_t{width} >= int64_t{2} * target_width * shrink &&
            int64_t{height} >= int64_t{2} * target_height * shrink)
            return shrink;
    }
    return 1;
}

// Reads every pixel of a streamed source without keeping any, to learn whether its data is
// damaged.
Status check_decodes(const std::filesystem::path& source) {
    auto image = load_image_streaming(source);
    if (!image)
        return image.failure();
    try {
        (void)image->avg();
        return {};
    } catch (const VError& error) {
        return load_failure(source, image_library_error(error));
    }
}

int jpeg_quality(double quality) {
    const double clamped = std::clamp(std::isnan(quality) ? 0.05 : quality, 0.05, 1.0);
    return std::clamp(static_cast<int>(std::round(clamped * 100.0)), 1, 100);
}

void save_through_magick(const VImage& image, int fd, const char* format) {
    VipsBlob* blob =
        image.magicksave_buffer(VImage::option()->set("format", format)->set("strip", true));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    const int error = write_all(fd, std::string_view(static_cast<const char*>(data), size));
    vips_area_unref(VIPS_AREA(blob));
    if (error != 0)
        throw VError(os_error_text(error));
}

// Writes `image` in the format `extension` names into the open file `fd`; nothing of the source
// but its pixels is kept. The library's failures are thrown.
void encode(const VImage& image, int fd, const std::string& extension, double quality) {
    if (extension == "bmp")
        return save_through_magick(image_ops::to_rgb8_dropping_alpha(image), fd, "BMP3");
    if (extension == "ico")
        return save_through_magick(image_ops::to_rgba8(image), fd, "ICO");
    // The target writes through its own duplicate of the descriptor.
    const vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
    if (extension == "jpg" || extension == "jpeg") {
        flatten_alpha(image).jpegsave_target(
            target, VImage::option()->set("Q", jpeg_quality(quality))->set("strip", true));
    } else if (extension == "png") {
        // zlib level 4: about two and a half times faster than the usual 6 on photographs, for
        // files a few percent larger.
        image_ops::to_rgba8(image).pngsave_target(
            target, VImage::option()->set("compression", kPngCompression)->set("strip", true));
    } else if (extension == "webp") {
        image_ops::to_rgba8(image).webpsave_target(
            target, VImage::option()->set("lossless", true)->set("strip", true));
    } else if (extension == "tiff") {
        image.tiffsave_target(target, VImage::option()->set("strip", true));
    } else if (extension == "gif") {
        image.gifsave_target(target, VImage::option()->set("strip", true));
    } else if (extension == "avif") {
        image.heifsave_target(target, VImage::option()
                                          ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                          ->set("strip", true));
    }
}

// Why saving failed, when it did.
struct SaveTrouble {
    std::string text;
    bool out_of_memory = false;
};

std::optional<SaveTrouble> encode_into(const VImage& image, const ReservedOutput& output,
                                       const std::string& extension, double quality) {
    try {
        encode(image, output.descriptor(), extension, quality);
        discard_image_library_error();
        return std::nullopt;
    } catch (const VError& error) {
        std::string text = image_library_error(error);
        const bool out_of_memory = tells_of_exhausted_memory(text);
        return SaveTrouble{std::move(text), out_of_memory};
    } catch (const std::bad_alloc&) {
        return SaveTrouble{"", true};
    }
}

bool is_output_format(const std::string& extension) {
    static const std::array<std::string_view, 9> formats = {"jpg", "jpeg", "png", "webp", "tiff",
                                                            "gif", "avif", "bmp", "ico"};
    return std::find(formats.begin(), formats.end(), extension) != formats.end();
}

// Result of C × a + (1 − a) × 255 for every colour value C and alpha A, in 32-bit floating
// point, clamped and truncated.
VImage flatten_table() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> values{};
        for (int alpha = 0; alpha < 256; ++alpha) {
            const float a = static_cast<float>(alpha) / 255.0f;
            for (int colour = 0; colour < 256; ++colour) {
                const float mixed = static_cast<float>(colour) * a + (1.0f - a) * 255.0f;
                values[static_cast<size_t>(alpha * 256 + colour)] =
                    static_cast<uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
            }
        }
        return values;
    }();
    return VImage(vips_image_new_from_memory_copy(table.data(), table.size(), 65536, 1, 1,
                                                  VIPS_FORMAT_UCHAR));
}

struct Saved {
    Status status;
    bool out_of_memory = false;
};

Saved save_telling_cause(const Image& image, const ReservedOutput& output, double quality) {
    ensure_image_library();
    const std::string extension = lowercase_extension(output.path());
    if (!is_output_format(extension))
        return {fail("Unsupported image output format: " + extension)};
    const auto trouble = encode_into(image, output, extension, quality);
    if (!trouble)
        return {};
    if (trouble->out_of_memory)
        return {fail(not_enough_memory(output.path())), true};
    return {write_failure(output.path(), trouble->text)};
}

}  // namespace

bool tells_of_exhausted_memory(std::string_view library_text) {
    for (const std::string_view words :
         {"out of memory", "Out of memory", "Insufficient memory", "not enough memory"}) {
        if (library_text.find(words) != std::string_view::npos)
            return true;
    }
    return false;
}

Failure image_read_failure(const std::filesystem::path& path, const vips::VError& error) {
    return load_failure(path, image_library_error(error));
}

uint64_t copies_held_for_output(const std::string& extension) {
    return image_copies::picture + (extension == "avif" ? image_copies::avif_encoder : 0);
}

Result<Image> load_image(const std::filesystem::path& path, uint64_t held_copies) {
    return load_file(path, Hold{Decode::whole, held_copies});
}

Result<Image> load_image_streaming(const std::filesystem::path& path) {
    return load_file(path, kStreamed);
}

Result<Image> load_image_reduced(const std::filesystem::path& path, int width, int height) {
    auto image = load_image_streaming(path);
    if (!image || decoder_for(lowercase_extension(path)) != Decoder::jpeg)
        return image;
    const int shrink = jpeg_shrink_for(image->width(), image->height(), width, height);
    if (shrink == 1)
        return image;
    return load_file(path, kStreamed, shrink);
}

Result<ImageHeader> read_image_header(const std::filesystem::path& path) {
    ensure_image_library();
    const auto decoder = decoder_for(lowercase_extension(path));
    if (!decoder)
        return read_failure(path, "the file extension was not recognised as an image format");
    try {
        const auto header = open_file(path, *decoder, VIPS_ACCESS_SEQUENTIAL);
        discard_image_library_error();
        if (!header)
            return read_failure(path, header.error());
        return ImageHeader{header->width(), header->height(),
                           check_size(*header, file_size_of(path), *decoder, Hold{}).ok()};
    } catch (const VError& error) {
        return read_failure(path, image_library_error(error));
    }
}

Result<Image> load_image_from_memory(std::string_view bytes, std::string_view extension) {
    ensure_image_library();
    const auto memory_failure = [](const std::string& why) {
        return fail("Could not read the image data: " + why);
    };
    const auto decoder = decoder_for(std::string(extension));
    if (!decoder)
        return memory_failure("the file extension was not recognised as an image format");
    try {
        Result<Image> header = fail("");
        if (decoder == Decoder::bmp || decoder == Decoder::ico) {
            header = open_through_magick(bytes, *decoder, load_options(VIPS_ACCESS_RANDOM));
        } else {
            // The source reads `bytes` in place; they outlive it, since the image is decoded
            // into memory of its own before returning.
            header = open_source(vips::VSource::new_from_memory(bytes.data(), bytes.size()),
                                 *decoder, VIPS_ACCESS_RANDOM);
        }
        auto image = checked(std::move(header), bytes.size(), *decoder, Hold{});
        discard_image_library_error();
        if (!image)
            return memory_failure(image.error());
        return image;
    } catch (const VError& error) {
        const std::string why = image_library_error(error);
        if (tells_of_exhausted_memory(why))
            return fail(not_enough_memory("the image data"));
        return memory_failure(why);
    }
}

Status save_image(const Image& image, const ReservedOutput& output, double quality) {
    return save_telling_cause(image, output, quality).status;
}

Status save_streamed_image(const Image& image, const std::vector<std::filesystem::path>& sources,
                           const ReservedOutput& output, double quality) {
    auto saved = save_telling_cause(image, output, quality);
    if (saved.status)
        return {};
    // A lone source that ran out of memory is named, not the output it was becoming.
    if (saved.out_of_memory)
        return sources.size() == 1 ? fail(not_enough_memory(sources.front())) : saved.status;
    // Only now, on the failure path, read the sources again to tell damage from a write error.
    for (const auto& source : sources) {
        if (auto decodes = check_decodes(source); !decodes)
            return decodes;
    }
    return saved.status;
}

Image flatten_alpha(const Image& image) {
    ensure_image_library();
    const VImage srgb = image_ops::to_srgb8(image);
    // Opaque images: every alpha is 255, and the blend keeps each colour exactly.
    if (srgb.bands() == 3)
        return srgb;
    const VImage rgba = image_ops::to_rgba8(srgb);
    const VImage colour = rgba.extract_band(0, VImage::option()->set("n", 3));
    const VImage alpha = rgba.extract_band(3);
    // Each output value depends only on its colour value and the alpha: look it up.
    const VImage index = (alpha.cast(VIPS_FORMAT_USHORT) << 8) | colour.cast(VIPS_FORMAT_USHORT);
    return index.cast(VIPS_FORMAT_USHORT)
        .maplut(flatten_table())
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace orbel
