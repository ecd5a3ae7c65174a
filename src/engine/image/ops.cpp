#include "engine/image/ops.hpp"

#include "engine/image/images.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace orbel {

void ensure_image_library() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (VIPS_INIT("orbel") != 0)
            throw std::runtime_error("libvips could not start");
        // The operation cache would hand back a file's old pixels after it changed on disk, and
        // keeps decoded images alive; conversions never repeat an operation, so it is off.
        vips_cache_set_max(0);
    });
}

std::string image_library_error(const vips::VError& error) {
    std::string text = error.what();
    // The library keeps every error text in one buffer until it is cleared; without clearing,
    // each later failure would carry the texts of all earlier ones.
    discard_image_library_error();
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // A source cut short while its pixels are read can fail without a word from the library.
    if (text.empty())
        text = "its image data ended early or could not be decoded";
    return text;
}

void discard_image_library_error() {
    vips_error_clear();
}

namespace image_ops {

using vips::VImage;

VImage to_srgb8(const VImage& image) {
    VImage out = image;
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR ||
        out.bands() < 3)
        out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR)
        out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.bands() > 4)
        out = out.extract_band(0, VImage::option()->set("n", 4));
    return out;
}

VImage to_rgba8(const VImage& image) {
    VImage out = to_srgb8(image);
    return out.bands() == 4 ? out : out.bandjoin_const({255});
}

VImage to_rgb8_dropping_alpha(const VImage& image) {
    VImage out = to_srgb8(image);
    return out.bands() == 3 ? out : out.extract_band(0, VImage::option()->set("n", 3));
}

VImage resample_exact(const VImage& image, int width, int height) {
    if (image.width() == width && image.height() == height)
        return image;
    VImage out = image;
    if (width <= image.width() && height <= image.height()) {
        const double hscale = static_cast<double>(width) / image.width();
        const double vscale = static_cast<double>(height) / image.height();
        out = image.resize(
            hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    } else {
        // Reduce the shrinking axis with the library, enlarge the others ourselves.
        if (width < out.width())
            out = out.reduceh(static_cast<double>(out.width()) / width,
                              VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (height < out.height())
            out = out.reducev(static_cast<double>(out.height()) / height,
                              VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        out = lanczos3_enlarge(out, std::max(width, out.width()), std::max(height, out.height()));
    }
    // The library rounds its own target size; make sure the caller gets exactly the size asked.
    if (out.width() != width || out.height() != height) {
        out = out.embed(0, 0, std::max(width, out.width()), std::max(height, out.height()),
                        VImage::option()->set("extend", VIPS_EXTEND_COPY))
                  .crop(0, 0, width, height);
    }
    return out;
}

}  // namespace image_ops
}  // namespace orbel
