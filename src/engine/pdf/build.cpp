// A PDF with one page per image, each page the image's size, the image stored as JPEG.
#include "engine/pdf/build.hpp"

#include <memory>
#include <string>

#include "domain/path_text.hpp"
#include "engine/image/images.hpp"
#include "engine/pdf/document.hpp"

namespace orbel {

namespace {

constexpr int kJpegQuality = 85;

// A VipsBlob is a reference-counted area, so it is given back through VIPS_AREA rather than freed.
struct BlobUnref {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using BlobHandle = std::unique_ptr<VipsBlob, BlobUnref>;

// The JPEG with its application and comment segments replaced by one JFIF header that states
// no physical size (density unit 0, aspect 1:1).
std::string with_plain_jfif_header(const std::string& jpeg) {
    // The length is passed because the header holds zero bytes, at the first of which a plain C
    // string would end. Its length field, 00 10, is 16: the 18 bytes less the two of the marker.
    static const std::string kJfif("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
                                   18);
    if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0)
        return jpeg;
    size_t at = 2;
    // Only the run of such segments right after the start marker is dropped; the first other
    // marker ends the walk, and everything from there on is kept as it is.
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<uint8_t>(jpeg[at + 1]);
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
            break;
        // The length field counts its own two bytes but not the two of the marker, hence the extra
        // 2 in the step: FF E0 00 10 moves on by 18 bytes.
        const size_t length =
            (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
        at += 2 + length;
    }
    // A segment that claims more bytes than there are leaves `at` past the end, where substr would
    // throw, so the data goes back unchanged.
    if (at > jpeg.size())
        return jpeg;
    return jpeg.substr(0, 2) + kJfif + jpeg.substr(at);
}

// Baseline JPEG at quality 85, no chroma subsampling, the standard Huffman tables, no metadata.
Result<std::string> encode_jpeg(const Image& rgb, const std::filesystem::path& source) {
    const auto encode_failure = [&](const std::string& why) {
        return fail("Could not encode " + path_to_text(source) + ": " + why);
    };
    // A JPEG frame header stores each side in 16 bits.
    if (rgb.width() < 1 || rgb.height() < 1 || rgb.width() > 65535 || rgb.height() > 65535)
        return encode_failure("JPEG holds at most 65,535 pixels on each side");
    std::string jpeg;
    try {
        const BlobHandle blob(
            rgb.jpegsave_buffer(Image::option()
                                    ->set("Q", kJpegQuality)
                                    ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                    ->set("optimize_coding", false)
                                    ->set("interlace", false)
                                    ->set("trellis_quant", false)
                                    ->set("overshoot_deringing", false)
                                    ->set("optimize_scans", false)
                                    ->set("strip", true)));
        size_t length = 0;
        // The pointer is lent by the blob, so the bytes are copied before the handle lets go of it
        // at the end of the block.
        const void* data = vips_blob_get(blob.get(), &length);
        jpeg.assign(static_cast<const char*>(data), length);
    } catch (const vips::VError& error) {
        return encode_failure(image_library_error(error));
    }
    return with_plain_jfif_header(jpeg);
}

// Three 8-bit bands pass through untouched. Anything else is converted to sRGB before the cast to
// 8 bits, and bands after the third are dropped.
Image as_rgb(Image image) {
    if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR)
        return image;
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    return image.bands() > 3 ? image.extract_band(0, Image::option()->set("n", 3)) : image;
}

std::string ref(uint32_t number) {
    return std::to_string(number) + " 0 R";
}

}  // namespace

// Number 1 is kept for the page tree, each image takes the next three (image, content, page), and
// the catalog comes last: two images use 2 to 4 and 5 to 7, and the catalog is 8. The first image
// that fails ends the call before anything is written.
Status images_to_pdf(const std::vector<std::filesystem::path>& images,
                     const ReservedOutput& output) {
    OutputDocument document;
    document.version = "1.5";
    constexpr uint32_t kTreeNumber = 1;
    uint32_t next = kTreeNumber + 1;
    std::string kids;
    for (const auto& path : images) {
        auto loaded = load_image(path);
        if (!loaded)
            return loaded.failure();
        Result<std::string> jpeg = fail("");
        int width = 0;
        int height = 0;
        // encode_jpeg turns its own library errors into a failure; this catch is for the alpha and
        // colour steps before it.
        try {
            const Image rgb = as_rgb(flatten_alpha(*loaded));
            width = rgb.width();
            height = rgb.height();
            jpeg = encode_jpeg(rgb, path);
        } catch (const vips::VError& error) {
            jpeg =
                fail("Could not encode " + path_to_text(path) + ": " + image_library_error(error));
        }
        if (!jpeg)
            return jpeg.failure();
        const std::string w = std::to_string(width);
        const std::string h = std::to_string(height);

        const uint32_t image_number = next++;
        const uint32_t content_number = next++;
        const uint32_t page_number = next++;
        // The last field says that the data is already filtered, so compress_document leaves the
        // JPEG alone.
        document.objects.push_back({image_number, 0,
                                    " /Type /XObject /Subtype /Image /Width " + w + " /Height " +
                                        h +
                                        " /ColorSpace /DeviceRGB /BitsPerComponent 8"
                                        " /Filter /DCTDecode",
                                    std::move(*jpeg), true});
        // An image is drawn into a unit square, which the matrix stretches to w by h, the size of
        // the MediaBox. One pixel thus becomes one unit of page space.
        document.objects.push_back(
            {content_number, 0, "", "q\n" + w + " 0 0 " + h + " 0 0 cm\n/Im0 Do\nQ", false});
        document.objects.push_back({page_number, 0,
                                    "<< /Type /Page /Parent " + ref(kTreeNumber) + " /Contents " +
                                        ref(content_number) + " /Resources << /XObject << /Im0 " +
                                        ref(image_number) + " >> >> /MediaBox [0 0 " + w + " " + h +
                                        "] >>",
                                    std::nullopt, false});
        kids += (kids.empty() ? "" : " ") + ref(page_number);
    }
    // `next` starts at 2 and grows by 3 for each image: after two images it is 8, and (8 - 2) / 3
    // = 2.
    const size_t count = (next - 2) / 3;
    document.objects.push_back(
        {kTreeNumber, 0,
         "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>",
         std::nullopt, false});
    const uint32_t catalog_number = next;
    document.objects.push_back({catalog_number, 0,
                                "<< /Type /Catalog /Pages " + ref(kTreeNumber) + " >>",
                                std::nullopt, false});
    document.trailer = " /Root " + ref(catalog_number);

    // Saving writes streams as they stand, so compression has to come first.
    compress_document(document);
    return save_document(document, output);
}

}  // namespace orbel
