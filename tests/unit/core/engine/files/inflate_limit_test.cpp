/*
 * Checks how InflateLimit turns a compressed size into the inflated size it allows, and which
 * sentence it gives for going past that.
 */
#include "engine/files/inflate_limit.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(InflateLimit, FloorRatioAndAbsoluteBound) {
    const InflateLimit limit{256 * kMiB, 100, 16 * kMiB};
    struct Case {
        uint64_t compressed;
        uint64_t allowed;
        const char* excess;
    };
    // 100 KiB times 100 is under 10 MiB, so the 16 MiB floor holds; 3 MiB would give 300 and meets
    // the 256 MiB bound. UINT64_MAX must reach that bound too, not wrap around.
    const Case cases[] = {
        {0, 16 * kMiB, "inflates more than 100-fold"},
        {100 * 1024, 16 * kMiB, "inflates more than 100-fold"},
        {kMiB, 100 * kMiB, "inflates more than 100-fold"},
        {3 * kMiB, 256 * kMiB, "inflates past 256 MB"},
        {UINT64_MAX, 256 * kMiB, "inflates past 256 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limit.allowed(c.compressed), c.allowed) << c.compressed;
        EXPECT_EQ(limit.excess_text(c.compressed), c.excess) << c.compressed;
    }
    // A floor above the absolute bound never lifts it.
    EXPECT_EQ((InflateLimit{4 * kMiB, 100, 16 * kMiB}.allowed(0)), 4 * kMiB);
}

}  // namespace
}  // namespace orbel
