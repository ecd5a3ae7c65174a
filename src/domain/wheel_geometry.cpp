/*
 * Works out where the wheel's segments lie, which one the pointer is on, and where the wheel's
 * window goes on the monitors. layout_wheel_page has to run before hit_test_wheel: it fills the
 * page's items, centres and segment count in the shared WheelState, and no hover is found while
 * the centres are unset. Hit testing turns the pointer into a radius and an angle about the
 * centre, then compares the angle with each sector. The previous hover feeds into the next
 * decision, so results can depend on the pointer's path.
 */
#include "domain/wheel_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orbel {

namespace {

constexpr double pi = std::numbers::pi;

double half_sector(std::size_t n) {
    return pi / static_cast<double>(n);
}

// Sectors include both edges, so an angle on a shared border can fit two; the lower index wins.
std::optional<std::size_t> first_segment_holding(const WheelState& wheel, double theta) {
    for (std::size_t k = 0; k < wheel.segment_count; ++k) {
        if (angle_in_sector(theta, k, wheel.segment_count))
            return k;
    }
    return std::nullopt;
}

// Among several candidates only a clear winner counts; near a border the hover stays empty
// rather than flickering between two segments.
std::optional<std::size_t> nearest_clear_candidate(const WheelState& wheel,
                                                   const std::vector<std::size_t>& candidates,
                                                   double dx, double dy) {
    // Needs at least two candidates, since the two nearest are compared; decide_hover deals with
    // none and one beforehand.
    auto distances = measure_candidate_distances(wheel, candidates, dx, dy);
    std::stable_sort(distances.begin(), distances.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    if (distances[1].second - distances[0].second > wheel_nearness_margin)
        return distances[0].first;
    return std::nullopt;
}

std::optional<std::size_t> decide_hover(const WheelState& wheel, double dx, double dy) {
    // Positions that are not finite are dropped before any arithmetic, leaving no hover.
    if (!wheel.item_centres || !std::isfinite(dx) || !std::isfinite(dy))
        return std::nullopt;

    const double ox = dx - wheel_centre;
    const double oy = dy - wheel_centre;
    const double r = std::sqrt(ox * ox + oy * oy);
    const double theta = std::atan2(oy, ox);

    // Inside this ring the sector alone decides, whatever was hovered before.
    if (wheel.segment_count > 0 && r >= wheel_inner_radius && r <= wheel_outer_radius) {
        if (auto k = first_segment_holding(wheel, theta))
            return k;
    }

    const auto candidates = collect_hover_candidates(wheel, r, theta);
    if (candidates.empty())
        return std::nullopt;
    // A segment already hovered is kept while it is still a candidate, so a pointer on a border
    // does not switch back and forth.
    if (wheel.hover && std::ranges::find(candidates, *wheel.hover) != candidates.end())
        return wheel.hover;
    if (candidates.size() == 1)
        return candidates.front();
    return nearest_clear_candidate(wheel, candidates, dx, dy);
}

}  // namespace

// With y growing downwards, -pi/2 points up: the first segment sits at the top, except that three
// segments start at the left.
double wheel_base_angle(std::size_t n) {
    return n == 3 ? pi : -pi / 2.0;
}

double segment_centre_angle(std::size_t k, std::size_t n) {
    return wheel_base_angle(n) + 2.0 * pi * static_cast<double>(k) / static_cast<double>(n);
}

bool angle_in_sector(double theta, std::size_t k, std::size_t n) {
    // An infinite angle would never leave the loops below, and zero segments would divide by zero.
    if (n == 0 || !std::isfinite(theta))
        return false;
    const double centre = segment_centre_angle(k, n);
    const double low = centre - half_sector(n);
    // The angle is moved by whole turns to lie just above the sector's low edge. Segment 3 of 4 is
    // centred on pi and covers 0.75 pi to 1.25 pi; an angle of -0.9 pi becomes 1.1 pi and so falls
    // inside.
    double t = theta;
    while (t < low)
        t += 2.0 * pi;
    // A single segment spans the whole turn and its low edge lies below -pi, so an angle may
    // also have to come down a turn to land inside it.
    while (t - 2.0 * pi > low)
        t -= 2.0 * pi;
    return t <= centre + half_sector(n);
}

std::optional<MonitorArea> monitor_under(const std::vector<MonitorArea>& monitors,
                                         std::optional<std::size_t> primary,
                                         std::optional<WheelPoint> pointer) {
    if (monitors.empty())
        return std::nullopt;
    // Without a pointer the primary monitor is used if its index is in range, otherwise the first
    // one.
    if (!pointer)
        return primary && *primary < monitors.size() ? monitors[*primary] : monitors.front();
    // How far the pointer lies outside a monitor, squared; 0 inside (right and bottom edges are
    // the next monitor's).
    const auto outside = [](double value, double low, double extent) {
        // The added 1 keeps the far edge from counting as inside: at x = 1920 a monitor covering 0
        // to 1920 scores 1, its neighbour starting at 1920 scores 0.
        return value < low ? low - value : value >= low + extent ? value - (low + extent) + 1 : 0.0;
    };
    return *std::ranges::min_element(monitors, {}, [&](const MonitorArea& m) {
        const double dx = outside(pointer->x, m.x, m.width);
        const double dy = outside(pointer->y, m.y, m.height);
        // Pairs compare by distance first, then by area, so where monitors overlap the smaller one
        // is chosen.
        return std::pair{dx * dx + dy * dy, m.width * m.height};
    });
}

WheelPoint place_wheel(std::optional<WheelPoint> cursor, std::optional<MonitorArea> monitor,
                       int scale) {
    const double s = std::max(scale, 1);
    const double half = wheel_centre * s;
    const double size = wheel_size * s;
    const MonitorArea area = monitor.value_or(MonitorArea{0, 0, 1920, 1080});
    // Without a cursor the start lies half a wheel above and left of the area's corner, and
    // keep_inside then brings it to that corner.
    const WheelPoint p = cursor ? WheelPoint{cursor->x - half, cursor->y - half}
                                : WheelPoint{area.x - half, area.y - half};
    // A scaled window moves in whole scaled pixels: the range and the place are counted in them.
    // A monitor smaller than the wheel keeps the wheel at its top-left corner.
    const auto keep_inside = [s](double value, double low, double extent) {
        const double first = std::ceil(low / s);
        // Taking at least first keeps the bounds in order, which std::clamp requires. At scale 2
        // with low 0 and extent 101, last is 50, so the place is at most 100, and a value of 77
        // becomes 76.
        const double last = std::max(first, std::floor((low + extent) / s));
        return std::clamp(std::floor(value / s), first, last) * s;
    };
    // The extent passed is the room left once the wheel's own size is taken off, so the whole
    // wheel fits and not just its corner.
    return {keep_inside(p.x, area.x, std::max(0.0, area.width - size)),
            keep_inside(p.y, area.y, std::max(0.0, area.height - size))};
}

std::int32_t round_to_pixel(double value) {
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // NaN would pass through the clamp, and converting it or an out-of-range double to an integer
    // is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(value), low, high));
}

// Rounds up, so a partly filled last page counts; no items give 0 pages.
std::size_t wheel_page_count(std::size_t all_count) {
    return (all_count + wheel_items_per_page - 1) / wheel_items_per_page;
}

std::size_t wheel_page_after(std::size_t all_count, std::size_t page, std::int64_t delta) {
    // With one page or none there is nowhere to turn. This also keeps a count of 0 away from the
    // divisions below.
    if (all_count <= wheel_items_per_page)
        return page;
    const auto count = static_cast<std::int64_t>(wheel_page_count(all_count));
    // Reducing both terms first keeps the sum far from the 64-bit limits for any delta.
    const auto from = static_cast<std::int64_t>(page % static_cast<std::size_t>(count));
    // In C++ the remainder of a negative delta is negative or zero, so count is added before the
    // last reduction. With 3 pages, page 0 and delta -1 the sum is 0 - 1 + 3 = 2, the last page.
    return static_cast<std::size_t>((from + delta % count + count) % count);
}

void layout_wheel_page(WheelState& wheel) {
    // The hover is an index into the old page and would point at a different item on the new one.
    wheel.hover.reset();

    wheel.page_items.clear();
    const std::size_t size = wheel.wheel_items.size();
    // Compared before multiplying, so no page index can overflow the start position.
    if (wheel.wheel_page_index <= size / wheel_items_per_page) {
        // If the items fill their pages exactly, the index just past the last page gives start
        // equal to size and an empty page; larger indexes skip this block with the same result.
        const std::size_t start = wheel.wheel_page_index * wheel_items_per_page;
        const std::size_t end = std::min(size, start + wheel_items_per_page);
        wheel.page_items.assign(wheel.wheel_items.begin() + static_cast<std::ptrdiff_t>(start),
                                wheel.wheel_items.begin() + static_cast<std::ptrdiff_t>(end));
    }

    const std::size_t n = wheel.page_items.size();
    std::vector<WheelPoint> centres;
    centres.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = segment_centre_angle(k, n);
        centres.push_back({wheel_centre + wheel_label_radius * std::cos(a),
                           wheel_centre + wheel_label_radius * std::sin(a)});
    }
    // Set even for an empty page, which marks the layout as done; the centres and segment_count
    // must always describe the same page.
    wheel.item_centres = std::move(centres);
    wheel.segment_count = n;
}

std::optional<std::size_t> hit_test_wheel(WheelState& wheel, double dx, double dy) {
    // The decision reads the old hover before it is overwritten here.
    wheel.hover = decide_hover(wheel, dx, dy);
    return wheel.hover;
}

std::vector<std::size_t> collect_hover_candidates(const WheelState& wheel, double r, double theta) {
    std::vector<std::size_t> candidates;
    // Written as a negation so that a NaN radius is turned away as well.
    if (!(r >= wheel_hit_inner_radius && r <= wheel_hit_outer_radius))
        return candidates;
    for (std::size_t k = 0; k < wheel.segment_count; ++k) {
        if (angle_in_sector(theta, k, wheel.segment_count))
            candidates.push_back(k);
    }
    return candidates;
}

std::vector<std::pair<std::size_t, double>> measure_candidate_distances(
    const WheelState& wheel, const std::vector<std::size_t>& candidates, double dx, double dy) {
    std::vector<std::pair<std::size_t, double>> distances;
    distances.reserve(candidates.size());
    for (std::size_t k : candidates) {
        // A candidate without a centre counts as infinitely far, so it cannot win; if both nearest
        // are infinite, their difference is NaN and no hover results.
        double distance = std::numeric_limits<double>::infinity();
        if (wheel.item_centres && k < wheel.item_centres->size()) {
            const WheelPoint& c = (*wheel.item_centres)[k];
            distance = std::hypot(dx - c.x, dy - c.y);
        }
        distances.emplace_back(k, distance);
    }
    return distances;
}

}  // namespace orbel
