/*
 * Checks the labels shown with the wheel and the JSON form of WheelRender. The JSON is compared as
 * one string, so key order, the null for no selection and the unescaped angle brackets in a file
 * name are all fixed.
 */
#include "domain/wheel_render.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

TEST(WheelRender, SizeLabelsStepThroughUnitsAndStopAtTerabytes) {
    struct Case {
        std::uintmax_t bytes;
        const char* label;
    };
    // Each unit is 1024 of the one before, with one decimal from KB upward: 2500000 / 1048576 is
    // about 2.38 and reads 2.4 MB. TB is the last unit, so larger sizes only grow in number, up to
    // 2^64 / 2^40 = 16777216.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},  // one byte short of a megabyte still reads in KB
        {1048576, "1.0 MB"},
        {2500000, "2.4 MB"},
        {1ull << 30, "1.0 GB"},
        {1ull << 40, "1.0 TB"},
        {1ull << 50, "1024.0 TB"},
        {~0ull, "16777216.0 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wheel_size_label(c.bytes), c.label) << c.bytes;
}

TEST(WheelRender, FileLabelNamesOneFileAndCountsMore) {
    EXPECT_EQ(wheel_file_label({}), "");
    EXPECT_EQ(wheel_file_label({"/home/ada/report.pdf"}), "report.pdf");
    EXPECT_EQ(wheel_file_label({"/"}), "");
    // Entries are counted as given, so the repeated path counts twice.
    EXPECT_EQ(wheel_file_label({"/a.png", "/b.png", "/a.png"}), "3 files");
}

TEST(WheelRender, JsonKeepsKeyOrderAndNullSelection) {
    WheelRender render;
    render.items = {wheel_item_new("copy", "Copy"),
                    WheelItem{"png", "PNG", FileFormat{"png", "PNG", FileFamily::image}}};
    render.all_count = 9;
    render.page = 1;
    render.page_count = 2;
    render.mode = WheelMode::tools;
    render.file_label = "a<b>.png";
    render.size_label = "1 bytes";
    render.solid = true;
    // The test does not set appeared, so the true in the expected text is its default.
    EXPECT_EQ(to_json(render).dump(),
              R"({"items":[{"id":"copy","title":"Copy"},)"
              R"({"id":"png","title":"PNG","format":{"id":"png","title":"PNG","family":"image"}}],)"
              R"("all_count":9,"page":1,"page_count":2,"selected":null,"mode":"tools",)"
              R"("file_label":"a<b>.png","size_label":"1 bytes","solid":true,"appeared":true})");

    // Index 0 is a real selection and must not be written as null.
    render.selected = 0;
    EXPECT_EQ(to_json(render)["selected"], 0);
}

}  // namespace
}  // namespace orbel
