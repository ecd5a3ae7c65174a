// Enlargement with the Lanczos filter (a = 3). libvips reduces with Lanczos but enlarges with an
// interpolator of its own choosing, so the enlarging axes are resampled here.
//
// The resampler is a libvips pipeline stage: each output tile is computed from the input rows and
// columns under it (horizontal pass into a per-thread buffer, then vertical pass), so libvips runs
// it on its worker threads and the saver encodes finished strips while later ones are computed.
// Nothing holds the whole picture. Every output value is the same sum, in the same order and in
// 32-bit floats, whichever tile computes it, so results do not depend on tiling or threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/image/ops.hpp"

namespace orbel::image_ops {
namespace {

using vips::VImage;

constexpr double kSupport = 3.0;
// At most ceil(c + 3) − floor(c − 3) = 7 input samples reach one output sample.
constexpr int kMaxTaps = 7;

double lanczos3(double x) {
    if (x == 0.0)
        return 1.0;
    if (std::abs(x) >= kSupport)
        return 0.0;
    const double pi_x = std::numbers::pi * x;
    return kSupport * std::sin(pi_x) * std::sin(pi_x / kSupport) / (pi_x * pi_x);
}

// For every output sample along one axis: the first input sample it reads, how many it reads,
// and their normalised weights (kMaxTaps per output sample).
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;

    const float* weights_of(int o) const { return &weights[static_cast<size_t>(o) * kMaxTaps]; }
    // The input samples [begin, end) that outputs [o_begin, o_end) read.
    int begin(int o_begin) const { return first[static_cast<size_t>(o_begin)]; }
    int end(int o_end) const {
        const auto last = static_cast<size_t>(o_end - 1);
        return first[last] + count[last];
    }
};

// Sample centres sit at i + 0.5 on both sides; samples beyond the edges are left out and the
// remaining weights normalised.
Taps taps_for(int in_length, int out_length) {
    Taps taps;
    const auto n = static_cast<size_t>(out_length);
    taps.first.resize(n);
    taps.count.resize(n);
    taps.weights.assign(n * kMaxTaps, 0.0f);
    const double ratio = static_cast<double>(in_length) / out_length;
    for (int o = 0; o < out_length; ++o) {
        const double centre = (o + 0.5) * ratio;
        const int first = std::max(0, static_cast<int>(std::floor(centre - kSupport)));
        const int last = std::min(in_length, static_cast<int>(std::ceil(centre + kSupport)));
        double raw[kMaxTaps] = {};
        double sum = 0;
        for (int i = first; i < last; ++i) {
            raw[i - first] = lanczos3(i + 0.5 - centre);
            sum += raw[i - first];
        }
        float* weights = &taps.weights[static_cast<size_t>(o) * kMaxTaps];
        for (int k = 0; k < last - first; ++k)
            weights[k] = static_cast<float>(sum != 0 ? raw[k] / sum : 0);
        taps.first[static_cast<size_t>(o)] = first;
        taps.count[static_cast<size_t>(o)] = last - first;
    }
    return taps;
}

// What every tile needs, shared read-only by the worker threads; lives as long as the output.
struct Plan {
    VImage input;  // 32-bit float samples
    int bands = 0;
    bool across = false, down = false;  // which axes are enlarged
    Taps columns, rows;

    // The input columns and rows under an output rectangle.
    VipsRect source_of(const VipsRect& r) const {
        const int left = across ? columns.begin(r.left) : r.left;
        const int right = across ? columns.end(r.left + r.width) : r.left + r.width;
        const int top = down ? rows.begin(r.top) : r.top;
        const int bottom = down ? rows.end(r.top + r.height) : r.top + r.height;
        return {left, top, right - left, bottom - top};
    }
};

// One worker thread's input region and scratch rows.
struct Sequence {
    VipsRegion* input = nullptr;
    std::vector<float> across;  // horizontally resampled input rows, output columns wide
    std::vector<float> sum;     // one output row before conversion
};

// Output columns [r.left, r.left + r.width) of one input row; the sum for each value runs over
// the taps in order, as a plain loop would.
template <int kBands>
void resample_row(const Plan& plan, const float* row, int source_left, const VipsRect& r, int bands,
                  float* out) {
    const int n = kBands > 0 ? kBands : bands;
    for (int x = r.left; x < r.left + r.width; ++x) {
        const auto xi = static_cast<size_t>(x);
        const float* weights = plan.columns.weights_of(x);
        const float* in = row + static_cast<size_t>(plan.columns.first[xi] - source_left) * n;
        const int count = plan.columns.count[xi];
        for (int b = 0; b < n; ++b) {
            float value = 0;
            for (int k = 0; k < count; ++k)
                value += weights[k] * in[k * n + b];
            out[b] = value;
        }
        out += n;
    }
}

void resample_row_any(const Plan& plan, const float* row, int source_left, const VipsRect& r,
                      float* out) {
    switch (plan.bands) {
        case 1:
            return resample_row<1>(plan, row, source_left, r, 1, out);
        case 3:
            return resample_row<3>(plan, row, source_left, r, 3, out);
        case 4:
            return resample_row<4>(plan, row, source_left, r, 4, out);
        default:
            return resample_row<0>(plan, row, source_left, r, plan.bands, out);
    }
}

// Values are rounded half away from zero and clamped. For a float v, double(v) + 0.5 is exact,
// so truncating it after the clamp gives round(v).
template <class T>
void store_rounded(const float* values, size_t n, double max, T* out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<T>(std::clamp(static_cast<double>(values[i]) + 0.5, 0.0, max + 0.5));
}

void store(const float* values, size_t n, VipsBandFormat format, VipsPel* out) {
    switch (format) {
        case VIPS_FORMAT_UCHAR:
            return store_rounded(values, n, 255.0, reinterpret_cast<uint8_t*>(out));
        case VIPS_FORMAT_USHORT:
            return store_rounded(values, n, 65535.0, reinterpret_cast<uint16_t*>(out));
        default:
            std::copy(values, values + n, reinterpret_cast<float*>(out));
    }
}

int generate_tile(VipsRegion* out, Sequence& seq, const Plan& plan) {
    const VipsRect& r = out->valid;
    const VipsRect source = plan.source_of(r);
    if (vips_region_prepare(seq.input, &source) != 0)
        return -1;
    const size_t row_values = static_cast<size_t>(r.width) * plan.bands;

    // Horizontal pass over every input row the tile reads.
    const float* rows = nullptr;
    size_t row_stride = 0;  // in floats
    if (plan.across) {
        seq.across.resize(row_values * static_cast<size_t>(source.height));
        for (int y = 0; y < source.height; ++y) {
            const auto* in = reinterpret_cast<const float*>(
                VIPS_REGION_ADDR(seq.input, source.left, source.top + y));
            resample_row_any(plan, in, source.left, r,
                             &seq.across[static_cast<size_t>(y) * row_values]);
        }
        rows = seq.across.data();
        row_stride = row_values;
    } else {
        rows = reinterpret_cast<const float*>(VIPS_REGION_ADDR(seq.input, r.left, source.top));
        row_stride = VIPS_REGION_LSKIP(seq.input) / sizeof(float);
    }

    // Vertical pass, one output row at a time.
    seq.sum.resize(row_values);
    const VipsBandFormat format = out->im->BandFmt;
    for (int y = r.top; y < r.top + r.height; ++y) {
        VipsPel* target = VIPS_REGION_ADDR(out, r.left, y);
        if (!plan.down) {
            store(rows + static_cast<size_t>(y - source.top) * row_stride, row_values, format,
                  target);
            continue;
        }
        const auto yi = static_cast<size_t>(y);
        const float* weights = plan.rows.weights_of(y);
        std::fill(seq.sum.begin(), seq.sum.end(), 0.0f);
        float* sum = seq.sum.data();
        for (int k = 0; k < plan.rows.count[yi]; ++k) {
            const float* in =
                rows + static_cast<size_t>(plan.rows.first[yi] + k - source.top) * row_stride;
            const float w = weights[k];
            for (size_t i = 0; i < row_values; ++i)
                sum[i] += w * in[i];
        }
        store(sum, row_values, format, target);
    }
    return 0;
}

void* start_tile(VipsImage*, void*, void* plan) {
    auto* seq = new (std::nothrow) Sequence;
    if (!seq)
        return nullptr;
    seq->input = vips_region_new(static_cast<Plan*>(plan)->input.get_image());
    if (!seq->input) {
        delete seq;
        return nullptr;
    }
    return seq;
}

int generate(VipsRegion* out, void* seq, void*, void* plan, gboolean*) {
    try {
        return generate_tile(out, *static_cast<Sequence*>(seq), *static_cast<const Plan*>(plan));
    } catch (const std::bad_alloc&) {
        vips_error("lanczos3", "%s", "out of memory");
        return -1;
    }
}

int stop_tile(void* seq, void*, void*) {
    auto* sequence = static_cast<Sequence*>(seq);
    g_object_unref(sequence->input);
    delete sequence;
    return 0;
}

// An output image of width × height computed tile by tile from `plan`, in `format`.
VImage resampled(std::unique_ptr<Plan> owned, int width, int height, VipsBandFormat format) {
    VipsImage* out = vips_image_new();
    // The plan, and with it the input, lives until the output is gone.
    Plan* plan = owned.release();
    g_object_set_data_full(G_OBJECT(out), "orbel-lanczos3", plan,
                           [](gpointer data) { delete static_cast<Plan*>(data); });
    VipsImage* in = plan->input.get_image();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_SMALLTILE, in, nullptr) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    out->Xsize = width;
    out->Ysize = height;
    out->BandFmt = format;
    if (vips_image_generate(out, start_tile, generate, stop_tile, in, plan) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    return VImage(out);
}

}  // namespace

VImage lanczos3_enlarge(const VImage& image, int width, int height) {
    auto plan = std::make_unique<Plan>();
    plan->input = image.cast(VIPS_FORMAT_FLOAT);
    plan->bands = image.bands();
    plan->across = width > image.width();
    plan->down = height > image.height();
    if (plan->across)
        plan->columns = taps_for(image.width(), width);
    else
        width = image.width();
    if (plan->down)
        plan->rows = taps_for(image.height(), height);
    else
        height = image.height();

    const VipsBandFormat format = image.format();
    const bool integral = format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_USHORT;
    VImage out = resampled(std::move(plan), width, height, integral ? format : VIPS_FORMAT_FLOAT);
    if (!integral)
        out = out.cast(format);
    return out.copy(VImage::option()->set("interpretation", image.interpretation()));
}

}  // namespace orbel::image_ops
