/*
 * Checks that a Sample survives the trip to JSON and back, and that the reader refuses input it
 * cannot represent. dragging_sample supplies the valid starting point, which the refusal tests
 * copy and damage in one place at a time, so a failure points at a single key. The last test
 * covers the conversion of clock times to seconds.
 */
#include "domain/sample.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

Sample dragging_sample() {
    Sample sample;
    sample.button_down = true;
    sample.modifier_mask = 5;
    // Larger than 32 bits can hold, so a narrowed field would come back as 7 instead of
    // 4294967303.
    sample.clipboard_sequence = 4294967296ULL + 7;
    // A quarter is exact in binary, which lets the written text and the value read back be
    // compared without a tolerance.
    sample.timestamp = 1765963200.25;
    sample.escape_down = false;
    sample.files_available = true;
    sample.cursor = {812.5, -20};
    sample.files = {"/home/u/a b.png", "/home/u/ünï.pdf"};
    return sample;
}

TEST(SampleJson, WritesTheEightKeysInOrderAndReadsThemBack) {
    const Sample sample = dragging_sample();
    const auto json = sample_to_json(sample);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(),
              R"({"button_down":true,"modifier_mask":5,"clipboard_sequence":4294967303,)"
              R"("timestamp":1765963200.25,"escape_down":false,"files_available":true,)"
              R"("cursor":[812.5,-20.0],"files":["/home/u/a b.png","/home/u/ünï.pdf"]})");
    const auto back = sample_from_json(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample);
}

// OrderedJson keeps keys as written, so the shuffled order really reaches the reader. Whole
// numbers are accepted where the field is a double, as with the timestamp 3 and the cursor [1,2].
TEST(SampleJson, ReaderTakesAnyKeyOrderUnknownKeysAndTheArrayForm) {
    const auto shuffled = OrderedJson::parse(
        R"({"files":[],"cursor":[1,2],"extra":"x","files_available":false,"escape_down":true,)"
        R"("timestamp":3,"clipboard_sequence":9,"modifier_mask":2,"button_down":false})");
    const auto from_object = sample_from_json(shuffled);
    ASSERT_TRUE(from_object);
    EXPECT_TRUE(from_object->escape_down);
    EXPECT_EQ(from_object->modifier_mask, 2u);
    EXPECT_EQ(from_object->clipboard_sequence, 9u);
    EXPECT_EQ(from_object->cursor, (std::pair<double, double>{1, 2}));

    // The array form goes by position, in the writer's key order, and describes the same sample as
    // the shuffled object above.
    const auto from_array =
        sample_from_json(OrderedJson::parse(R"([false,2,9,3,true,false,[1,2],[]])"));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*from_array, *from_object);
}

TEST(SampleJson, ReaderRefusesMissingValuesAndWrongTypes) {
    const auto good = *sample_to_json(dragging_sample());
    for (const char* key : {"button_down", "modifier_mask", "clipboard_sequence", "timestamp",
                            "escape_down", "files_available", "cursor", "files"}) {
        OrderedJson missing = good;
        missing.erase(key);
        EXPECT_FALSE(sample_from_json(missing)) << key;
    }
    // 4294967296 is one past the largest 32-bit unsigned value and is refused for the mask,
    // although the clipboard sequence takes larger numbers. The integer 1 does not pass for a
    // boolean, and a cursor needs both coordinates.
    const std::vector<std::pair<const char*, OrderedJson>> wrong = {
        {"button_down", 1},
        {"modifier_mask", -1},
        {"modifier_mask", 4294967296ULL},
        {"clipboard_sequence", 1.5},
        {"timestamp", "now"},
        {"cursor", OrderedJson::array({1})},
        {"files", OrderedJson::array({1})},
    };
    for (const auto& [key, value] : wrong) {
        OrderedJson bad = good;
        bad[key] = value;
        EXPECT_FALSE(sample_from_json(bad)) << key << " = " << value.dump();
    }
    EXPECT_FALSE(sample_from_json(OrderedJson::array({true, 1})));
    EXPECT_FALSE(sample_from_json(OrderedJson("sample")));
}

// A path that is not UTF-8 makes the whole write fail; it is not repaired with replacement marks.
TEST(SampleJson, PathThatIsNotTextCannotBeWritten) {
    Sample sample = dragging_sample();
    sample.files.push_back(std::string("/tmp/bad\xff.png"));
    EXPECT_FALSE(sample_to_json(sample));
}

TEST(SampleClock, SecondsCarryTheirFractionAndNeverGoBelowZero) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(seconds_since_epoch(epoch + seconds(1765963200) + milliseconds(250)), 1765963200.25);
    // Five seconds before the epoch gives 0.0, not -5.0.
    EXPECT_EQ(seconds_since_epoch(epoch - seconds(5)), 0.0);
}

}  // namespace
}  // namespace orbel
