// The tray picture, drawn in code: a pale pink rounded square bearing a ring of six overlapping
// pink discs around a lighter centre disc.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/tray.hpp"

namespace orbel {

namespace {

constexpr int size = 32;
// With 4 per axis, each pixel is tested at 16 points.
constexpr int samples = 4;  // per axis and pixel, for smooth edges

// Channels run from 0 to 255 but are kept as doubles, so blending and averaging round only once,
// at the end.
struct Colour {
    double r, g, b;
};

constexpr Colour square_colour{0xF9, 0xD9, 0xE5};
constexpr Colour ring_first{0xDE, 0x55, 0x7D};
constexpr Colour ring_last{0xF8, 0x6A, 0x81};
constexpr Colour centre_colour{0xFA, 0xB1, 0xC3};

struct Disc {
    double x, y, radius;
    Colour colour;
};

bool in_rounded_square(double x, double y) {
    // The square spans 1.5 to 30.5, which leaves a transparent margin.
    constexpr double low = 1.5, high = size - 1.5, corner = 7.0;
    if (x < low || x > high || y < low || y > high)
        return false;
    // Clamping finds the nearest point of an inner square from 8.5 to 23.5. The point (2, 16) is
    // 6.5 away from it and inside; (2, 2) is about 9.2 away, beyond the corner radius of 7, and
    // outside.
    double cx = std::clamp(x, low + corner, high - corner);
    double cy = std::clamp(y, low + corner, high - corner);
    return std::hypot(x - cx, y - cy) <= corner;
}

std::array<Disc, 7> discs() {
    std::array<Disc, 7> out{};
    constexpr double middle = size / 2.0, ring = 7.0;
    for (int k = 0; k < 6; ++k) {
        // Starts at the top, since y grows downwards: disc 0 is centred at (16, 9), and the others
        // follow clockwise in steps of 60 degrees.
        double angle = -std::numbers::pi / 2 + k * std::numbers::pi / 3;
        // Runs from 0 to 1 over the ring, so the first disc has exactly ring_first and the sixth
        // ring_last.
        double t = k / 5.0;
        Colour shade{ring_first.r + (ring_last.r - ring_first.r) * t,
                     ring_first.g + (ring_last.g - ring_first.g) * t,
                     ring_first.b + (ring_last.b - ring_first.b) * t};
        out[k] = {middle + ring * std::cos(angle), middle + ring * std::sin(angle), 5.0, shade};
    }
    out[6] = {middle, middle, 4.5, centre_colour};
    return out;
}

// The colour at one sample point, or nothing outside the square.
bool sample(double x, double y, const std::array<Disc, 7>& all, Colour& colour) {
    if (!in_rounded_square(x, y))
        return false;
    colour = square_colour;
    // Later discs cover earlier ones, so the order of the array matters: the centre disc comes
    // last and lies on top of the ring.
    for (const auto& disc : all)
        if (std::hypot(x - disc.x, y - disc.y) <= disc.radius)
            colour = disc.colour;
    return true;
}

}  // namespace

shell::Picture tray_picture() {
    shell::Picture picture{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
    const auto all = discs();
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    Colour colour{};
                    // The half step puts the points at 0.125, 0.375, 0.625 and 0.875 of the pixel,
                    // evenly around its middle.
                    if (!sample(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples, all, colour))
                        continue;
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    ++covered;
                }
            }
            // The pixel keeps its initial zeros, fully transparent, and the division by covered
            // below is avoided.
            if (covered == 0)
                continue;
            auto* pixel = &picture.rgba[(py * size + px) * 4];
            // Colour is averaged over the covered points alone, so edges do not darken; coverage
            // goes into alpha. With 8 of 16 points covered, alpha is 127.5, rounded to 128.
            pixel[0] = static_cast<std::uint8_t>(std::lround(r / covered));
            pixel[1] = static_cast<std::uint8_t>(std::lround(g / covered));
            pixel[2] = static_cast<std::uint8_t>(std::lround(b / covered));
            pixel[3] =
                static_cast<std::uint8_t>(std::lround(255.0 * covered / (samples * samples)));
        }
    }
    return picture;
}

}  // namespace orbel
