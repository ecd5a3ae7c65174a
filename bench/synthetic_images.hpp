#pragma once
// Pictures the image benchmarks draw for themselves, so that no sample file ships with them.
#include <vector>

#include "engine/image/images.hpp"

namespace orbel::bench {

// The periods (in pixels) of the photograph's textures: small ones give fine detail.
struct Texture {
    double red, diagonal, blue;
};

// Photograph-like content: smooth colour fields, texture and a little sensor noise.
inline Image photograph(int width, int height, Texture texture) {
    const Image xy = Image::xyz(width, height);
    const Image x = xy[0];
    const Image y = xy[1];
    const Image red = x * (200.0 / width) + 30 + (x / texture.red).sin() * 20;
    const Image green = y * (180.0 / height) + 40 + ((x + y) / texture.diagonal).cos() * 25;
    const Image blue = ((x - y) / texture.blue).sin() * 60 + 120;
    const Image noise = Image::gaussnoise(width, height, Image::option()->set("sigma", 6.0));
    return (Image::bandjoin({red, green, blue}) + noise)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(Image::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A soft round mask: opaque in the middle, transparent in the corners.
inline Image alpha_mask(int width, int height) {
    const Image xy = Image::xyz(width, height) - std::vector<double>{width / 2.0, height / 2.0};
    const Image distance = (xy[0] * xy[0] + xy[1] * xy[1]).pow(0.5);
    return (distance * (-255.0 / (width / 2.0)) + 400).cast(VIPS_FORMAT_UCHAR);
}

}  // namespace orbel::bench
