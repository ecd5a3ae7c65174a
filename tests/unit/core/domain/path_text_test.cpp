/*
 * Checks text on its way to JSON: repair of invalid UTF-8, the last name in a path, and the
 * written form of items and action results. The JSON is compared as one string, which fixes the
 * key order and whether an absent value is left out or written as null.
 */
#include "domain/path_text.hpp"

#include <gtest/gtest.h>

#include "domain/item_result.hpp"
#include "domain/items.hpp"

namespace orbel {
namespace {

TEST(LossyUtf8, ReplacesEachInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The literal with "b" is split because a hex escape swallows the hex digits after it, and
    // "\xFFb" would be a single oversized character. A surrogate's three bytes each get a mark,
    // since ED cannot be followed by A0, while E2 82 is a proper start cut short and gets one
    // mark.
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // encoded surrogate
        {"\xE2\x82", "\xEF\xBF\xBD"},                                // truncated sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        // Text is valid exactly when the repair leaves it unchanged, so the table needs no
        // separate column for validity.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(FinalComponent, IgnoresTrailingSeparators) {
    EXPECT_EQ(final_component("/home/a/photo.png"), "photo.png");
    EXPECT_EQ(final_component("/home/a/"), "a");
    EXPECT_EQ(final_component("/"), "");
    EXPECT_EQ(final_component(""), "");
    // A final ".." is not a name, so the result is empty rather than "..".
    EXPECT_EQ(final_component("a/.."), "");
}

TEST(WheelItemJson, LeavesOutAbsentFormat) {
    EXPECT_EQ(to_json(wheel_item_new("copy", "Copy")).dump(), R"({"id":"copy","title":"Copy"})");
    const WheelItem png{"png", "PNG", FileFormat{"png", "PNG", FileFamily::image}};
    EXPECT_EQ(to_json(png).dump(),
              R"({"id":"png","title":"PNG","format":{"id":"png","title":"PNG","family":"image"}})");
}

TEST(ActionItems, SixInOrder) {
    std::string ids;
    for (const auto& item : action_items())
        ids += item.id + " ";
    // Each id is followed by a space, hence the one at the end.
    EXPECT_EQ(ids, "share float copy move copyPath terminal ");
}

TEST(ItemResultJson, FiveKeysAlwaysPresent) {
    EXPECT_EQ(item_result_to_json(item_result_failed_str("Nothing selected.")),
              R"({"status":"Failed","outputs":[],"error":"Nothing selected.","text_result":null,)"
              R"("text_result_title":null})");
    // The replacement mark needs its hex escapes, which a raw string would leave as plain
    // backslashes, so the quotes are escaped by hand here.
    EXPECT_EQ(
        item_result_to_json(item_result_with_outputs_str("Converted 1 item.", {"/t/a\xFF.png"})),
        "{\"status\":\"Converted 1 item.\",\"outputs\":[\"/t/a\xEF\xBF\xBD.png\"],"
        "\"error\":null,\"text_result\":null,\"text_result_title\":null}");
    const auto text = item_result_text("Recognized Text", "hello");
    EXPECT_EQ(text.status, "Done");
    EXPECT_EQ(text.text_result_title, "Recognized Text");
    EXPECT_EQ(action_result(fail("Nothing to copy."), "Copied files to the clipboard.").error,
              "Nothing to copy.");
    EXPECT_EQ(action_result(Status{}, "Copied files to the clipboard.").status,
              "Copied files to the clipboard.");
}

}  // namespace
}  // namespace orbel
