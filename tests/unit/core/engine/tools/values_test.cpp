/*
 * Checks the readers that turn typed text into numbers. They return an empty optional for text
 * they do not take as a whole, so 12a is refused and not cut to 12.
 */
#include "engine/tools/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orbel {
namespace {

TEST(ToolValues, UnsignedReaderTrimsAndRejectsSigns) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: \x83
    // followed directly by 7 would be one escape too large for a char. 4294967295 is the largest
    // 32-bit value; one more is refused, not wrapped.
    const Case cases[] = {
        {"400", 400},
        {" +12\t", 12},
        {"\xE2\x80\x83"
         "7",
         7},  // em space
        {"\xC2\x85"
         "9\xC2\xA0",
         9},           // next line, no-break space
        {"\v5\v", 5},  // line tabulation
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {"++1", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_u32_value(c.text), c.value) << c.text;
}

TEST(ToolValues, SignedReaderAcceptsBothSigns) {
    EXPECT_EQ(parse_i64_value("-90"), -90);
    EXPECT_EQ(parse_i64_value(" +180 "), 180);
    EXPECT_EQ(parse_i64_value("--1"), std::nullopt);
    EXPECT_EQ(parse_i64_value("abc"), std::nullopt);
}

TEST(ToolValues, FloatReaderTakesDecimalSyntax) {
    EXPECT_EQ(parse_f64_value(" 12.5 "), 12.5);
    EXPECT_EQ(parse_f64_value("-3"), -3.0);
    EXPECT_EQ(parse_f64_value("1e3"), 1000.0);
    EXPECT_EQ(parse_f64_value(".5"), 0.5);
    EXPECT_EQ(parse_f64_value("5."), 5.0);
    // Infinity and NaN are accepted, so a caller that needs a finite number has to check for it.
    // NaN equals nothing, itself included, hence isnan.
    EXPECT_TRUE(std::isinf(*parse_f64_value("inf")));
    EXPECT_TRUE(std::isnan(*parse_f64_value("NaN")));
    EXPECT_EQ(parse_f64_value("0x10"), std::nullopt);
    EXPECT_EQ(parse_f64_value("x"), std::nullopt);
    EXPECT_EQ(parse_f64_value(""), std::nullopt);
    EXPECT_EQ(parse_f64_value("1,5"), std::nullopt);
}

}  // namespace
}  // namespace orbel
