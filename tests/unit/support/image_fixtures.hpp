#pragma once
// Images made by the tests themselves, through libvips.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/image/images.hpp"

namespace orbel::test {

// An 8-bit image of `bands` bands from row-major pixel values.
inline Image image_from_pixels(int width, int height, int bands,
                               const std::vector<uint8_t>& values) {
    ensure_image_library();
    VipsImage* raw = vips_image_new_from_memory_copy(values.data(), values.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
    Image image(raw);
    return image.copy(Image::option()->set(
        "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

// A filled image of one colour.
inline Image solid_image(int width, int height, std::vector<double> colour) {
    ensure_image_library();
    const int bands = static_cast<int>(colour.size());
    Image image = Image::black(width, height, Image::option()->set("bands", bands)) + colour;
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(Image::option()->set(
            "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

inline void write_png(const Image& image, const std::filesystem::path& path) {
    image.pngsave(path.c_str());
}

// The pixel at (x, y) as integers.
inline std::vector<int> pixel(const Image& image, int x, int y) {
    std::vector<int> out;
    for (double v : const_cast<Image&>(image).getpoint(x, y))
        out.push_back(static_cast<int>(v));
    return out;
}

}  // namespace orbel::test
