// Enlargement with the Lanczos filter (a = 3). libvips reduces with Lanczos but enlarges with an
// interpolator of its own choosing, so the enlarging axes are resampled here, in memory.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/image_ops.hpp"

namespace orbel::image_ops {
namespace {

using vips::VImage;

constexpr double kSupport = 3.0;

// The kernel is sinc(x) times sinc(x / 3), written as one fraction. It is 1 at 0 and dips below
// zero between 1 and 2, for instance to about -0.135 at 1.5.
double lanczos3(double x) {
    // The fraction below would be 0 / 0 here, which gives NaN.
    if (x == 0.0)
        return 1.0;
    if (std::abs(x) >= kSupport)
        return 0.0;
    const double pi_x = std::numbers::pi * x;
    return kSupport * std::sin(pi_x) * std::sin(pi_x / kSupport) / (pi_x * pi_x);
}

// The input samples and normalised weights that make one output sample.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Sample centres sit at i + 0.5 on both sides; samples beyond the edges are left out and the
// remaining weights normalised.
std::vector<Taps> taps_for(int in_length, int out_length) {
    std::vector<Taps> all(static_cast<size_t>(out_length));
    // Below 1 for both callers, which only enlarge. The kernel is not widened for larger ratios,
    // so reducing this way would alias.
    const double ratio = static_cast<double>(in_length) / out_length;
    for (int o = 0; o < out_length; ++o) {
        const double centre = (o + 0.5) * ratio;
        // The range is [first, last). From 2 samples to 4, output 0 is centred at 0.25: first is
        // floor(-2.75) = -3, raised to 0, and last is ceil(3.25) = 4, cut to 2.
        const int first = std::max(0, static_cast<int>(std::floor(centre - kSupport)));
        const int last = std::min(in_length, static_cast<int>(std::ceil(centre + kSupport)));
        Taps& taps = all[static_cast<size_t>(o)];
        taps.first = first;
        double sum = 0;
        std::vector<double> raw;
        for (int i = first; i < last; ++i) {
            raw.push_back(lanczos3(i + 0.5 - centre));
            sum += raw.back();
        }
        // Weights that add up to 1 keep a flat area at its value, even where an edge cut samples
        // off.
        for (double w : raw)
            taps.weights.push_back(static_cast<float>(sum != 0 ? w / sum : 0));
    }
    return all;
}

struct Pixels {
    int width = 0, height = 0, bands = 0;
    std::vector<float> values;  // row by row, bands interleaved

    float& at(int x, int y, int b) {
        return values[(static_cast<size_t>(y) * width + x) * bands + b];
    }
};

// The taps depend on the column alone, so one table serves each row and band.
Pixels enlarge_rows(Pixels& in, int out_width) {
    Pixels out{out_width, in.height, in.bands, {}};
    out.values.assign(static_cast<size_t>(out_width) * in.height * in.bands, 0.0f);
    const auto taps = taps_for(in.width, out_width);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < out_width; ++x) {
            const Taps& t = taps[static_cast<size_t>(x)];
            for (int b = 0; b < in.bands; ++b) {
                float sum = 0;
                for (size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * in.at(t.first + static_cast<int>(k), y, b);
                out.at(x, y, b) = sum;
            }
        }
    }
    return out;
}

// Adds whole weighted source rows to each target row, which reads memory in order instead of
// jumping a row per tap. The sums build up in place, so the output has to start at zero.
Pixels enlarge_columns(Pixels& in, int out_height) {
    Pixels out{in.width, out_height, in.bands, {}};
    out.values.assign(static_cast<size_t>(in.width) * out_height * in.bands, 0.0f);
    const auto taps = taps_for(in.height, out_height);
    const size_t row = static_cast<size_t>(in.width) * in.bands;
    for (int y = 0; y < out_height; ++y) {
        const Taps& t = taps[static_cast<size_t>(y)];
        float* target = &out.values[static_cast<size_t>(y) * row];
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float* source = &in.values[static_cast<size_t>(t.first + k) * row];
            const float w = t.weights[k];
            for (size_t i = 0; i < row; ++i)
                target[i] += w * source[i];
        }
    }
    return out;
}

template <class T>
VImage to_integer_image(const Pixels& pixels, VipsBandFormat format, double max) {
    std::vector<T> data(pixels.values.size());
    for (size_t i = 0; i < data.size(); ++i)
        data[i] =
            static_cast<T>(std::clamp(std::round(static_cast<double>(pixels.values[i])), 0.0, max));
    return VImage(vips_image_new_from_memory_copy(
        data.data(), data.size() * sizeof(T), pixels.width, pixels.height, pixels.bands, format));
}

}  // namespace

// Works on floats throughout and rounds only at the end, so the two passes do not add up rounding
// errors. An axis whose target is not larger than the image is left as it is.
VImage lanczos3_enlarge(const VImage& image, int width, int height) {
    Pixels pixels{image.width(), image.height(), image.bands(), {}};
    size_t size = 0;
    // libvips hands over a buffer the caller owns, so it is copied into `values` and then released
    // with g_free.
    void* memory = image.cast(VIPS_FORMAT_FLOAT).write_to_memory(&size);
    const auto* first = static_cast<const float*>(memory);
    pixels.values.assign(first, first + size / sizeof(float));
    g_free(memory);
    if (width > pixels.width)
        pixels = enlarge_rows(pixels, width);
    if (height > pixels.height)
        pixels = enlarge_columns(pixels, height);

    VImage out;
    if (image.format() == VIPS_FORMAT_UCHAR) {
        out = to_integer_image<uint8_t>(pixels, VIPS_FORMAT_UCHAR, 255.0);
    } else if (image.format() == VIPS_FORMAT_USHORT) {
        out = to_integer_image<uint16_t>(pixels, VIPS_FORMAT_USHORT, 65535.0);
    } else {
        out = VImage(vips_image_new_from_memory_copy(
                         pixels.values.data(), pixels.values.size() * sizeof(float), pixels.width,
                         pixels.height, pixels.bands, VIPS_FORMAT_FLOAT))
                  .cast(image.format());
    }
    // An image built from bare memory does not know the source's colour interpretation, so it is
    // set again here.
    return out.copy(VImage::option()->set("interpretation", image.interpretation()));
}

}  // namespace orbel::image_ops
