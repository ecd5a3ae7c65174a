/*
 * Checks that count_sentence puts the count in the first {} and an "s" in the second unless the
 * count is 1, so zero reads as plural and a template without a second {} keeps its own ending.
 */
#include "domain/text.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

TEST(Text, CountSentenceAddsPluralUnlessOne) {
    EXPECT_EQ(count_sentence("Compressed {} image{}.", 1), "Compressed 1 image.");
    EXPECT_EQ(count_sentence("Compressed {} image{}.", 3), "Compressed 3 images.");
    EXPECT_EQ(count_sentence("Compressed {} image{}.", 0), "Compressed 0 images.");
    EXPECT_EQ(count_sentence("Split into {} PDFs.", 1), "Split into 1 PDFs.");
}

}  // namespace
}  // namespace orbel
