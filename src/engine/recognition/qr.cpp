// QR code reading with zxing-cpp on the 8-bit grey image.
#include "engine/recognition/qr.hpp"

#include <ZXing/ReadBarcode.h>
#include <glib.h>

#include <exception>
#include <memory>
#include <string_view>

#include "domain/path_text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/image/images.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNotPrepared = "Could not prepare the image for QR decoding.";

struct GFree {
    void operator()(void* data) const { g_free(data); }
};

struct GreyPixels {
    std::unique_ptr<void, GFree> data;
    int width = 0;
    int height = 0;
};

// One 8-bit grey value per pixel, row by row; an alpha band is dropped, not blended.
Result<GreyPixels> grey_pixels(const std::filesystem::path& path, const Image& image) {
    try {
        Image grey =
            image.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0).cast(VIPS_FORMAT_UCHAR);
        size_t size = 0;
        GreyPixels pixels{std::unique_ptr<void, GFree>(grey.write_to_memory(&size)), grey.width(),
                          grey.height()};
        if (size < static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height))
            return fail(std::string(kNotPrepared));
        return pixels;
    } catch (const vips::VError& error) {
        if (tells_of_exhausted_memory(image_library_error(error)))
            return fail(not_enough_memory(path));
        return fail(std::string(kNotPrepared));
    }
}

// Every QR symbol the detector locates, also those whose content cannot be decoded, so that
// "found but unreadable" can be told apart from "nothing found".
ZXing::DecodeHints qr_hints() {
    return ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setReturnErrors(true);
}

}  // namespace

Result<std::vector<std::string>> read_qr_codes(const std::filesystem::path& path) {
    auto image = load_image(path, image_copies::qr_reading);
    if (!image)
        return image.failure();
    const auto grey = grey_pixels(path, *image);
    if (!grey)
        return grey.failure();

    ZXing::Results candidates;
    try {
        const ZXing::ImageView view(static_cast<const uint8_t*>(grey->data.get()), grey->width,
                                    grey->height, ZXing::ImageFormat::Lum);
        candidates = ZXing::ReadBarcodes(view, qr_hints());
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory(path));
    } catch (const std::exception&) {
        return fail(std::string(kNotPrepared));
    }
    if (candidates.empty())
        return fail("No QR code found in this image.");

    std::vector<std::string> texts;
    for (const auto& candidate : candidates) {
        if (!candidate.isValid())
            continue;
        // The content's own bytes, before any character-set guess: only UTF-8 counts as text.
        const auto& bytes = candidate.bytes();
        const std::string content(bytes.begin(), bytes.end());
        if (!content.empty() && is_valid_utf8(content))
            texts.push_back(content);
    }
    if (texts.empty())
        return fail("A QR code was found but could not be decoded.");
    return texts;
}

}  // namespace orbel
