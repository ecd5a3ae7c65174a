#pragma once
// The wheel's ring geometry, shared with the wheel page, and the native hit test used while a drag
// passes over the wheel (the page gets no pointer events then).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/catalogue.hpp"
#include "domain/items.hpp"

namespace orbel {

inline constexpr double wheel_size = 372.0;
inline constexpr double wheel_centre = 186.0;
inline constexpr double wheel_inner_radius = 48.64;
inline constexpr double wheel_outer_radius = 119.52;
inline constexpr double wheel_label_radius = 40.0 + (wheel_outer_radius - 40.0) * 0.56;
inline constexpr std::size_t wheel_items_per_page = 8;

// The native hit test accepts a slightly wider ring, so a drag that grazes an edge still counts.
inline constexpr double wheel_hit_inner_radius = wheel_inner_radius - 4.0;
inline constexpr double wheel_hit_outer_radius = wheel_outer_radius + 4.0;
inline constexpr double wheel_nearness_margin = 0.75;

struct WheelPoint {
    double x = 0;
    double y = 0;

    bool operator==(const WheelPoint&) const = default;
};

// The wheel's part of the shared application state.
struct WheelState {
    std::optional<std::size_t> hover;  // index into page_items
    std::vector<WheelItem> wheel_items;
    std::vector<WheelItem> page_items;
    std::optional<std::vector<WheelPoint>> item_centres;  // unset until the first layout
    std::size_t segment_count = 0;
    std::size_t wheel_page_index = 0;
    WheelMode wheel_mode = WheelMode::convert;
};

// Three items start at the left, so the wheel reads as a triangle pointing right; every other
// count starts at the top.
double wheel_base_angle(std::size_t n);
double segment_centre_angle(std::size_t k, std::size_t n);

// Both edges belong to the sector: a point exactly on a border lies in two segments.
bool angle_in_sector(double theta, std::size_t k, std::size_t n);

// A monitor's part of the screen, physical pixels.
struct MonitorArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const MonitorArea&) const = default;
};

// The monitor the wheel opens on: of those holding `pointer` the smallest (a whole screen split
// into monitors still lists itself as well), else the nearest; the `primary` one (else the first)
// without a pointer. None without monitors.
std::optional<MonitorArea> monitor_under(const std::vector<MonitorArea>& monitors,
                                         std::optional<std::size_t> primary,
                                         std::optional<WheelPoint> pointer);

// Where the wheel window goes for a pointer at `cursor` (physical pixels): centred on it, then
// kept inside `monitor`, the monitor under the pointer (a 1920 x 1080 one at the screen's origin
// when unknown). Without a cursor the wheel starts from the monitor's top-left corner. With the
// desktop's window scaling `scale` the window is that many times larger on screen and lands on
// whole multiples of it.
WheelPoint place_wheel(std::optional<WheelPoint> cursor, std::optional<MonitorArea> monitor,
                       int scale = 1);

// A coordinate rounded to whole pixels and held inside the 32-bit range.
std::int32_t round_to_pixel(double value);

// The number of pages for `all_count` items, rounded up (0 without items).
std::size_t wheel_page_count(std::size_t all_count);

// The page after moving by `delta` from `page`, wrapping both ways; the page stays when all items
// fit on one page.
std::size_t wheel_page_after(std::size_t all_count, std::size_t page, std::int64_t delta);

// Picks the items of `wheel_page_index`, computes their centres and clears the hover.
void layout_wheel_page(WheelState& wheel);

// Hit-tests a pointer at (dx, dy) relative to the wheel window; stores and returns the hover.
std::optional<std::size_t> hit_test_wheel(WheelState& wheel, double dx, double dy);

// The segments whose sector holds `theta`, when `r` lies in the widened ring.
std::vector<std::size_t> collect_hover_candidates(const WheelState& wheel, double r, double theta);

// Each candidate with its distance from (dx, dy) to its segment centre.
std::vector<std::pair<std::size_t, double>> measure_candidate_distances(
    const WheelState& wheel, const std::vector<std::size_t>& candidates, double dx, double dy);

}  // namespace orbel
