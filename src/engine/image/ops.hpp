#pragma once
// Helpers shared by the image engine's files: colour layouts and exact-size resampling. Not for use
// outside the image engine.

#include <string>

#include <vips/vips8>

namespace orbel::image_ops {

// 8-bit sRGB, keeping an alpha band when there is one (3 or 4 bands).
vips::VImage to_srgb8(const vips::VImage& image);
vips::VImage to_rgba8(const vips::VImage& image);
// Drops alpha without blending.
vips::VImage to_rgb8_dropping_alpha(const vips::VImage& image);

// Resamples to exactly width × height with the Lanczos filter (a = 3), enlarging or reducing.
vips::VImage resample_exact(const vips::VImage& image, int width, int height);

// Enlarges to width × height (each at least the image's own) with the Lanczos filter (a = 3).
vips::VImage lanczos3_enlarge(const vips::VImage& image, int width, int height);

}  // namespace orbel::image_ops
