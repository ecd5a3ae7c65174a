// The end of FFmpeg's error text that becomes a sentence: bounded however much arrives.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/text_tail.hpp"

namespace orbel {
namespace {

TEST(TextTail, ShortTextIsKeptWhole) {
    TextTail tail(64);
    tail.append("first line\n");
    tail.append("second ");
    tail.append("line");
    EXPECT_EQ(tail.text(), "first line\nsecond line");
}

TEST(TextTail, LongTextKeepsItsLastWholeLinesWithinTheCapacity) {
    TextTail tail(100);
    for (int i = 0; i < 100000; ++i)
        tail.append("[h264 @ 0x1] non-existing PPS 5 referenced " + std::to_string(i) + "\n");
    tail.append("Conversion failed!\n");
    const std::string text = tail.text();
    // The mark takes 4 bytes in UTF-8 and comes on top of the capacity. The last two lines need 49
    // + 19 = 68 bytes and a third would make 117, so only one h264 line stays.
    EXPECT_LE(text.size(), 100 + std::string("…\n").size());
    EXPECT_TRUE(text.starts_with("…\n[h264 @ 0x1]")) << text;
    EXPECT_TRUE(text.ends_with("referenced 99999\nConversion failed!\n")) << text;
}

TEST(TextTail, OnePieceLargerThanTheCapacityKeepsItsEnd) {
    TextTail tail(8);
    // The last 8 bytes are "xxxx\nend"; the line of x has lost its start, so the rest of it goes
    // too.
    tail.append(std::string(1000, 'x') + "\nend");
    EXPECT_EQ(tail.text(), "…\nend");
}

}  // namespace
}  // namespace orbel
