/*
 * Two tables drive the JSON reader for WheelItem. Accepted spellings, whether objects or arrays by
 * position, go through wheel_item_from_json, are compared with the expected item, then pass
 * through to_json and the reader once more. Refused inputs are matched against the exact error
 * text, so a changed word in a message fails here. Each text is parsed by nlohmann first, so the
 * faults under test concern shape and type, not JSON syntax.
 */
#include <gtest/gtest.h>

#include "domain/items.hpp"

namespace orbel {
namespace {

using nlohmann::json;

const FileFormat kJpg{"jpg", "JPEG", FileFamily::image};
// Copies kJpg while being built. Objects at namespace scope in one source file are initialized in
// the order they are defined, so kJpg has to stay above this line.
const WheelItem kJpgItem{"jpg", "JPEG", kJpg};

TEST(WheelItemReader, AcceptsObjectAndArrayForms) {
    struct Case {
        const char* text;
        WheelItem item;
    };
    // An object may carry unknown keys, an array may stop after two elements, and a null format
    // counts the same as an absent one. The family may be a plain string or a map with one key
    // whose value is null, so "image" and {"image": null} read alike. Empty ids and titles are
    // accepted.
    const Case cases[] = {
        {R"({"id": "jpg", "title": "JPEG", "format": {"id": "jpg", "title": "JPEG",
             "family": "image"}})",
         kJpgItem},
        {R"({"title": "JPEG", "id": "jpg", "extra": [1, {"x": null}],
             "format": ["jpg", "JPEG", {"image": null}]})",
         kJpgItem},
        {R"({"id": "jpg", "title": "JPEG"})", wheel_item_new("jpg", "JPEG")},
        {R"({"id": "", "title": "", "format": null})", wheel_item_new("", "")},
        {R"(["copy", "Copy"])", wheel_item_new("copy", "Copy")},
        {R"(["copy", "Copy", null])", wheel_item_new("copy", "Copy")},
        {R"(["jpg", "JPEG", {"family": "image", "title": "JPEG", "id": "jpg", "x": 1}])", kJpgItem},
        {R"({"id": "m", "title": "M", "format": ["m", "M", "spreadsheet"]})",
         WheelItem{"m", "M", FileFormat{"m", "M", FileFamily::spreadsheet}}},
    };
    for (const auto& c : cases) {
        const auto read = wheel_item_from_json(json::parse(c.text));
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.item) << c.text;
        // What the writer produces reads back as the same item.
        const auto again = wheel_item_from_json(json::parse(to_json(*read).dump()));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, c.item);
    }
}

// A bad value is reported as soon as it is met, while a missing field is noticed only once the
// keys are read. So {"title": 5} complains about the integer although `id` is absent too, and a
// format without a title still reports its unknown family `Image` first.
TEST(WheelItemReader, RejectsWithTheFirstFault) {
    // The reader lists the families in this order, so the order here is part of the expected
    // message. Matching is exact: `Image` with a capital and ` image` with a leading space are
    // both unknown.
    const std::string families =
        "expected one of `image`, `document`, `audio`, `video`, `archive`, `subtitle`, "
        "`spreadsheet`";
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {"1", "invalid type: integer `1`, expected struct WheelItem"},
        {"-1.5", "invalid type: floating point `-1.5`, expected struct WheelItem"},
        {R"("jpg")", "invalid type: string \"jpg\", expected struct WheelItem"},
        {"null", "invalid type: null, expected struct WheelItem"},
        {"[]", "invalid length 0, expected struct WheelItem with 3 elements"},
        {R"(["jpg"])", "invalid length 1, expected struct WheelItem with 3 elements"},
        {R"(["a", "b", null, null])", "invalid length 4, expected fewer elements in array"},
        {R"([1, "b"])", "invalid type: integer `1`, expected a string"},
        {R"({})", "missing field `id`"},
        {R"({"id": "a"})", "missing field `title`"},
        {R"({"title": 5})", "invalid type: integer `5`, expected a string"},  // before `id`
        {R"({"id": true, "title": "T"})", "invalid type: boolean `true`, expected a string"},
        {R"({"id": "a", "title": "b", "format": 1.0})",
         "invalid type: floating point `1.0`, expected struct FileFormat"},
        {R"({"id": "a", "title": "b", "format": ["jpg", "JPEG"]})",
         "invalid length 2, expected struct FileFormat with 3 elements"},
        {R"({"id": "a", "title": "b", "format": ["jpg", "JPEG", "image", 1]})",
         "invalid length 4, expected fewer elements in array"},
        {R"({"id": "a", "title": "b", "format": {}})", "missing field `id`"},
        {R"({"id": "a", "title": "b", "format": {"id": "x", "title": "X"}})",
         "missing field `family`"},
        {R"({"id": "a", "title": "b", "format": {"id": "x", "family": "Image"}})",
         "unknown variant `Image`, " + families},
        {R"(["a", "b", ["x", "X", " image"]])", "unknown variant ` image`, " + families},
        {R"(["a", "b", ["x", "X", {"video": 1}]])",
         "invalid type: integer `1`, expected unit variant"},
        {R"(["a", "b", ["x", "X", {}]])", "invalid value: map, expected map with a single key"},
        {R"(["a", "b", ["x", "X", {"image": null, "video": null}]])",
         "invalid value: map, expected map with a single key"},
        {R"(["a", "b", ["x", "X", {"Video": null}]])", "unknown variant `Video`, " + families},
        {R"(["a", "b", ["x", "X", 3]])", "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : cases) {
        const auto read = wheel_item_from_json(json::parse(c.text));
        // A case that was wrongly accepted has no error to compare, so the test stops here instead
        // of going on to read.error().
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace orbel
