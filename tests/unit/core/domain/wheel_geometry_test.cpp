/*
 * Checks the wheel's geometry from paging to placement on screen. layout_wheel_page picks the
 * items of the current page and computes their centres, and hit_test_wheel then depends on that
 * layout to turn a point into a segment, remembering the answer in the wheel's hover. Paging, the
 * choice of monitor and the window's position are plain functions checked by tables. Coordinates
 * inside the wheel have their centre at (186, 186), with y growing downward.
 */
#include "domain/wheel_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace orbel {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Ids count from 0 through the whole list, so an id tells which slice a page took: item16 opens
// the third page of eight.
std::vector<WheelItem> numbered_items(std::size_t count) {
    std::vector<WheelItem> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(wheel_item_new("item" + std::to_string(i), "Item " + std::to_string(i)));
    return items;
}

WheelState laid_out(std::size_t count, std::size_t page = 0) {
    WheelState wheel;
    wheel.wheel_items = numbered_items(count);
    wheel.wheel_page_index = page;
    // The layout reads wheel_items and wheel_page_index, so both have to be set before this call.
    layout_wheel_page(wheel);
    return wheel;
}

// A point at radius r and screen angle theta (clockwise from the right) around the centre.
std::pair<double, double> polar(double r, double theta) {
    // With y growing downward, theta pi/2 gives (186, 186 + r), straight below the centre, and
    // -pi/2 gives the point straight above.
    return {186.0 + r * std::cos(theta), 186.0 + r * std::sin(theta)};
}

TEST(WheelGeometry, LabelRadiusSitsOnTheRing) {
    // This lies between the ring's edges used in the hit test, 48.64 and 119.52, slightly outside
    // their midpoint of 84.08.
    EXPECT_NEAR(wheel_label_radius, 84.5312, 1e-9);
}

TEST(WheelGeometry, LayoutPicksThePageAndItsCentres) {
    WheelState first = laid_out(20, 0);
    ASSERT_EQ(first.page_items.size(), 8u);
    EXPECT_EQ(first.page_items.front().id, "item0");
    EXPECT_EQ(first.page_items.back().id, "item7");
    EXPECT_EQ(first.segment_count, 8u);

    // Pages hold eight items, so page 2 starts at item 2 * 8 = 16 and has the remaining four.
    WheelState last = laid_out(20, 2);
    ASSERT_EQ(last.page_items.size(), 4u);
    EXPECT_EQ(last.page_items.front().id, "item16");
    EXPECT_EQ(last.page_items.back().id, "item19");
    ASSERT_TRUE(last.item_centres);
    // A four-segment wheel: top, right, bottom, left.
    const std::vector<WheelPoint> four = {{186, 186 - wheel_label_radius},
                                          {186 + wheel_label_radius, 186},
                                          {186, 186 + wheel_label_radius},
                                          {186 - wheel_label_radius, 186}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR((*last.item_centres)[k].x, four[k].x, 1e-9) << k;
        EXPECT_NEAR((*last.item_centres)[k].y, four[k].y, 1e-9) << k;
    }

    // Page 3 would start at item 24 of 20. The centres are then set but empty, which differs from
    // a wheel that was never laid out, where they are unset.
    WheelState beyond = laid_out(20, 3);
    EXPECT_TRUE(beyond.page_items.empty());
    ASSERT_TRUE(beyond.item_centres);
    EXPECT_TRUE(beyond.item_centres->empty());
    EXPECT_EQ(beyond.segment_count, 0u);

    // Eight times this index does not fit in size_t. With 64 bits the product wraps to 2^64 - 8,
    // and adding a page of eight wraps again to 0, so an unguarded end would fall before its
    // start.
    WheelState huge = laid_out(3, std::numeric_limits<std::size_t>::max());
    EXPECT_TRUE(huge.page_items.empty());
}

// Three segments are 120 degrees apart. Starting at the left and going clockwise puts segment 1 at
// the upper right and segment 2 at the lower right, whereas eight segments start at the top in
// steps of 45 degrees.
TEST(WheelGeometry, SegmentZeroSitsLeftForThreeAndAtTheTopOtherwise) {
    const WheelState three = laid_out(3);
    EXPECT_NEAR((*three.item_centres)[0].x, 186 - 84.5312, 1e-9);
    EXPECT_NEAR((*three.item_centres)[0].y, 186, 1e-9);
    // Upper right, then lower right.
    EXPECT_GT((*three.item_centres)[1].x, 186);
    EXPECT_LT((*three.item_centres)[1].y, 186);
    EXPECT_GT((*three.item_centres)[2].x, 186);
    EXPECT_GT((*three.item_centres)[2].y, 186);

    const WheelState eight = laid_out(8);
    EXPECT_NEAR((*eight.item_centres)[0].x, 186, 1e-9);
    EXPECT_NEAR((*eight.item_centres)[0].y, 186 - 84.5312, 1e-9);
    // Clockwise on screen: segment 2 is straight right.
    EXPECT_NEAR((*eight.item_centres)[2].x, 186 + 84.5312, 1e-9);
}

// A hover is a position on the page, so after a new layout the same number could mean another
// item. It is dropped even when the page has not changed.
TEST(WheelGeometry, LayoutClearsTheHover) {
    WheelState wheel = laid_out(8);
    wheel.hover = 3;
    layout_wheel_page(wheel);
    EXPECT_FALSE(wheel.hover);
}

TEST(WheelGeometry, HitTestTable) {
    constexpr double pi = std::numbers::pi;
    struct Case {
        const char* what;
        std::size_t n;
        double r;
        double theta;
        std::optional<std::size_t> prev;
        std::optional<std::size_t> expected;
    };
    // Points on the ring go to the segment under their angle. On the border at straight right the
    // first segment wins, even over a hover. Just outside the ring, at radius 46 or 121, a lone
    // candidate wins, but on a border the centres are equally far away: the hovered candidate
    // stays, and without a hover there is no hit. At 124 nothing is in reach and the hover is
    // cleared.
    const Case cases[] = {
        {"one segment, inner edge", 1, 48.64, 0.3, {}, 0},
        {"one segment, outer edge", 1, 119.52, 2.5, {}, 0},
        {"one segment, below", 1, 80, pi / 2, {}, 0},
        {"one segment, lower left", 1, 80, 2.5, {}, 0},
        {"one segment, straight left", 1, 80, pi, {}, 0},
        {"two, upper half", 2, 80, -pi / 2, {}, 0},
        {"two, lower half", 2, 80, pi / 2, {}, 1},
        {"two, straight right is on both borders", 2, 80, 0, {}, 0},
        {"two, straight right keeps the first even over a hover", 2, 80, 0, 1, 0},
        {"two, straight left", 2, 80, pi, {}, 1},
        {"three, left", 3, 80, pi, {}, 0},
        {"three, upper right", 3, 80, -pi / 3, {}, 1},
        {"three, lower right", 3, 80, pi / 3, {}, 2},
        {"eight, top", 8, 80, -pi / 2, {}, 0},
        {"eight, right", 8, 80, 0, {}, 2},
        {"centre", 8, 0, 0, {}, std::nullopt},
        {"beyond the widened ring", 8, 130, 0, {}, std::nullopt},
        {"widened outside, single candidate", 8, 121, 0, {}, 2},
        {"widened inside, single candidate", 8, 46, 0, {}, 2},
        {"widened, hover elsewhere is dropped", 8, 121, 0, 5, 2},
        {"widened border, no clear winner", 2, 121, 0, {}, std::nullopt},
        {"widened border, hover stays", 2, 121, 0, 1, 1},
        {"widened border, other hover stays", 2, 121, 0, 0, 0},
        {"beyond the widened ring clears a hover", 8, 124, 0, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        WheelState wheel = laid_out(c.n);
        // Set after laid_out, because the layout clears the hover.
        wheel.hover = c.prev;
        const auto [x, y] = polar(c.r, c.theta);
        EXPECT_EQ(hit_test_wheel(wheel, x, y), c.expected) << c.what;
        // The result is also stored as the hover, which the next hit test takes as its previous
        // segment, so the two have to agree.
        EXPECT_EQ(wheel.hover, c.expected) << c.what;
    }
}

TEST(WheelGeometry, HitTestRejectsNonFiniteOffsetsAndMissingLayout) {
    // Comparisons with NaN are false, so a test such as "radius below the inner edge or above the
    // outer one" would let it through. Each bad value is tried as x and then as y, and the first
    // call also has to clear the hover.
    for (double bad : {nan, inf, -inf}) {
        WheelState wheel = laid_out(8);
        wheel.hover = 3;
        EXPECT_EQ(hit_test_wheel(wheel, bad, 186), std::nullopt);
        EXPECT_FALSE(wheel.hover);
        EXPECT_EQ(hit_test_wheel(wheel, 186 + 80, bad), std::nullopt);
    }

    // The items are there but no centres or segments were computed, so a point that would hit
    // segment 2 of a laid-out wheel hits nothing.
    WheelState never_laid_out;
    never_laid_out.wheel_items = numbered_items(8);
    EXPECT_EQ(hit_test_wheel(never_laid_out, 186 + 80, 186), std::nullopt);

    WheelState empty_page = laid_out(0);
    EXPECT_EQ(hit_test_wheel(empty_page, 186 + 80, 186), std::nullopt);
}

TEST(WheelGeometry, CandidatesComeInSegmentOrderWithTheirDistances) {
    const WheelState wheel = laid_out(2);
    // Takes radius and angle, while measure_candidate_distances below takes wheel coordinates.
    // Both calls describe the same point, straight right at radius 121.
    const auto candidates = collect_hover_candidates(wheel, 121, 0);
    ASSERT_EQ(candidates, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(collect_hover_candidates(wheel, 124, 0).empty());

    const auto distances = measure_candidate_distances(wheel, candidates, 186 + 121, 186);
    ASSERT_EQ(distances.size(), 2u);
    EXPECT_EQ(distances[0].first, 0u);
    // The two centres lie straight above and below the middle, so each distance is the hypotenuse
    // of 121 and 84.5312, about 147.6. This is the tie that leaves a widened border without a
    // winner.
    EXPECT_NEAR(distances[0].second, std::hypot(121.0, wheel_label_radius), 1e-9);
    EXPECT_NEAR(distances[1].second, distances[0].second, 1e-9);
}

TEST(WheelGeometry, PagingWrapsBothWays) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::size_t all;
        std::size_t page;
        std::int64_t delta;
        std::size_t expected;
    };
    // Page plus delta is taken modulo the page count and brought back to zero or above: 9 items
    // make 2 pages, and -3 from page 0 lands on page 1. With the largest delta, adding the page
    // first would overflow, so the delta has to be reduced beforehand; for 3 pages both extremes
    // leave a remainder of 1, and page 1 moves to 2. No items means no pages, and the answer is 0
    // without a division.
    const Case cases[] = {
        {17, 0, -1, 2},  {17, 2, 4, 0},   {17, 1, 1, 2}, {20, 2, 1, 0},
        {8, 0, 1, 0},    {8, 0, -1, 0},   {0, 0, 5, 0},  {9, 0, -3, 1},
        {17, 1, max, 2}, {17, 1, min, 2}, {17, 0, 3, 0}, {17, 0, -300, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wheel_page_after(c.all, c.page, c.delta), c.expected)
            << c.all << " items, page " << c.page << ", delta " << c.delta;
    }

    EXPECT_EQ(wheel_page_count(0), 0u);
    EXPECT_EQ(wheel_page_count(8), 1u);
    EXPECT_EQ(wheel_page_count(9), 2u);
    EXPECT_EQ(wheel_page_count(17), 3u);
}

TEST(WheelGeometry, TheWheelOpensOnTheMonitorUnderThePointer) {
    // A 2560 x 800 screen split into two monitors, the left one primary; the screen still lists
    // itself as a monitor spanning both. A third monitor stands apart below, past a gap.
    const MonitorArea left{0, 0, 1280, 800};
    const MonitorArea right{1280, 0, 1280, 800};
    const MonitorArea whole{0, 0, 2560, 800};
    const MonitorArea below{0, 900, 1024, 768};
    // The spanning monitor comes first on purpose: it contains each point of the two halves, so
    // returning the first match would fail. Index 1 in the calls below marks the left monitor as
    // primary.
    const std::vector<MonitorArea> monitors{whole, left, right, below};
    struct Case {
        const char* what;
        std::optional<WheelPoint> pointer;
        std::optional<MonitorArea> expected;
    };
    // A monitor covers its first column but not the one at x + width, so 1279 is on the left and
    // 1280 on the right. In the gap the nearest edge decides: y = 830 is 30 past the left monitor
    // and 70 short of the one below. The spanning monitor is just as near there, yet the smaller
    // one is chosen.
    const Case cases[] = {
        {"on the left monitor", WheelPoint{640, 400}, left},
        {"at the left monitor's last column", WheelPoint{1279, 400}, left},
        {"at the right monitor's first column", WheelPoint{1280, 400}, right},
        {"near the right monitor's far corner", WheelPoint{2559, 799}, right},
        {"in the gap, nearer the left monitor", WheelPoint{200, 830}, left},
        {"in the gap, nearer the monitor below", WheelPoint{200, 880}, below},
        {"past the screen's right edge", WheelPoint{3000, 400}, right},
        {"unknown pointer: the primary monitor", std::nullopt, left},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor_under(monitors, 1, c.pointer), c.expected) << c.what;

    EXPECT_EQ(monitor_under(monitors, std::nullopt, std::nullopt), whole);  // no primary: first
    EXPECT_EQ(monitor_under(monitors, 9, std::nullopt), whole);             // a stale index
    // Without monitors there is no answer even for a known pointer; place_wheel accepts such an
    // empty monitor.
    EXPECT_EQ(monitor_under({}, std::nullopt, WheelPoint{1, 1}), std::nullopt);
}

TEST(WheelGeometry, PlacementCentresOnTheCursorInsideItsMonitor) {
    struct Case {
        const char* what;
        std::optional<WheelPoint> cursor;
        std::optional<MonitorArea> monitor;
        WheelPoint expected;
    };
    const MonitorArea full_hd{0, 0, 1920, 1080};
    // Two 1280 x 800 monitors side by side; the pointer's monitor is the one handed in.
    const MonitorArea left{0, 0, 1280, 800};
    const MonitorArea right{1280, 0, 1280, 800};
    // A monitor above and to the left of the screen's origin.
    const MonitorArea above{-1024, -768, 1024, 768};
    // The window is 372 wide and high, so its corner is the cursor minus 186, held between the
    // monitor's origin and its far edge minus 372. For x = 1900 that is 1714, cut to 1920 - 372 =
    // 1548. On a monitor too small for the wheel the origin wins. An unknown monitor is treated as
    // 1920 x 1080 at (0, 0), and an unknown cursor gives the monitor's origin.
    const Case cases[] = {
        {"middle", WheelPoint{960, 540}, full_hd, {774, 354}},
        {"near the top-left corner", WheelPoint{10, 10}, full_hd, {0, 0}},
        {"near the bottom-right corner", WheelPoint{1900, 1060}, full_hd, {1548, 708}},
        {"left monitor, middle", WheelPoint{640, 400}, left, {454, 214}},
        {"left monitor, near its right edge", WheelPoint{1275, 400}, left, {908, 214}},
        {"right monitor, middle", WheelPoint{1920, 400}, right, {1734, 214}},
        {"right monitor, near its left edge", WheelPoint{1285, 400}, right, {1280, 214}},
        {"right monitor, near its right edge", WheelPoint{2555, 400}, right, {2188, 214}},
        {"right monitor, near its top", WheelPoint{1920, 3}, right, {1734, 0}},
        {"right monitor, near its bottom", WheelPoint{1920, 797}, right, {1734, 428}},
        {"monitor at negative coordinates", WheelPoint{-1020, -760}, above, {-1024, -768}},
        {"monitor at negative coordinates, far corner", WheelPoint{-2, -2}, above, {-372, -372}},
        {"monitor smaller than the wheel",
         WheelPoint{200, 200},
         MonitorArea{0, 0, 300, 300},
         {0, 0}},
        {"unknown monitor", WheelPoint{3000, 3000}, std::nullopt, {1548, 708}},
        {"unknown cursor", std::nullopt, right, {1280, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_wheel(c.cursor, c.monitor), c.expected) << c.what;

    // With the desktop's window scaling the window is twice as large on screen and moves in
    // steps of two physical pixels, never past its monitor's edges.
    const MonitorArea large{0, 0, 2560, 1600};
    const MonitorArea odd{1281, 0, 1279, 800};
    // At scale 2 the window covers 744 pixels and half of it is 372, so x = 701 gives 329, which
    // steps down to 328. The monitor starting at 1281 has its first even position at 1282, since
    // 1280 would lie outside it. Its right limit is 2560 - 744 = 1816.
    const Case scaled[] = {
        {"middle", WheelPoint{700, 500}, large, {328, 128}},
        {"odd pointer", WheelPoint{701, 501}, large, {328, 128}},
        {"near the bottom-right corner", WheelPoint{2550, 1590}, large, {1816, 856}},
        {"right monitor, near its left edge", WheelPoint{1290, 400}, right, {1280, 28}},
        {"monitor at an odd place, near its left edge", WheelPoint{1290, 400}, odd, {1282, 28}},
        {"monitor at an odd place, near its right edge", WheelPoint{2555, 400}, odd, {1816, 28}},
        {"monitor smaller than the wheel",
         WheelPoint{400, 400},
         MonitorArea{0, 0, 1280, 700},
         {28, 0}},
        {"unknown monitor", WheelPoint{3000, 3000}, std::nullopt, {1176, 336}},
    };
    for (const auto& c : scaled)
        EXPECT_EQ(place_wheel(c.cursor, c.monitor, 2), c.expected) << "scale 2, " << c.what;

    // Halves round up here. Converting a double outside the int32 range is undefined in C++, so
    // huge values have to stop at the limits instead.
    EXPECT_EQ(round_to_pixel(774.5), 775);
    EXPECT_EQ(round_to_pixel(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_to_pixel(-1e12), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace orbel
