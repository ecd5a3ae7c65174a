/*
 * Checks how the core's wheel state becomes the payload the wheel page draws, and how switching
 * the mode refills that state. The tests build an AppCore by hand, with no shell or window, and
 * call the functions directly. The payload combines the items laid out for the page, the page
 * count, the hover and labels taken from the file list. Sizes are looked up in the file system
 * when the payload is built, so the tests use real files in a temporary folder.
 */
#include "app/wheel_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace orbel {
namespace {

// The file is created first because resize_file works on an existing file. Growing it sets the
// size without the test having to write that much content.
void make_file_of_size(const std::filesystem::path& path, std::uintmax_t size) {
    test::write_file(path, "");
    std::filesystem::resize_file(path, size);
}

// The layout must follow the items, since the payload takes its items from the laid-out page. The
// files need not exist, which the tests for missing files rely on.
AppCore core_with_one_item(std::vector<std::filesystem::path> files) {
    AppCore core;
    core.files = std::move(files);
    core.wheel.wheel_items = {WheelItem{"png", "PNG", FileFormat{"png", "PNG", FileFamily::image}}};
    layout_wheel_page(core.wheel);
    return core;
}

TEST(WheelRenderPayload, OneFileNamesItAndGivesItsSize) {
    test::TempDir dir;
    make_file_of_size(dir / "report.pdf", 2'500'000);
    AppCore core = core_with_one_item({dir / "report.pdf"});
    core.wheel.hover = 0;
    core.config.solid_style = true;

    // Comparing the dumped text fixes the order and spelling of the keys as well as the values.
    // The size is counted in steps of 1024: 2,500,000 / 1,048,576 is about 2.38, shown as "2.4
    // MB". A hover of 0 must come out as 0, not as null.
    EXPECT_EQ(to_json(build_wheel_render(core)).dump(),
              R"({"items":[{"id":"png","title":"PNG","format":{"id":"png","title":"PNG",)"
              R"("family":"image"}}],"all_count":1,"page":0,"page_count":1,"selected":0,)"
              R"("mode":"convert","file_label":"report.pdf","size_label":"2.4 MB",)"
              R"("solid":true,"appeared":true})");
}

TEST(WheelRenderPayload, SeveralFilesAreCountedAndOnlyTheFirstIsMeasured) {
    test::TempDir dir;
    make_file_of_size(dir / "a.png", 1);
    make_file_of_size(dir / "b.png", 5000);
    make_file_of_size(dir / "c.png", 5000);
    const AppCore core = core_with_one_item({dir / "a.png", dir / "b.png", dir / "c.png"});

    // The first file has 1 byte and the three together 10,001, so "1 bytes" shows that the sizes
    // are not added up. The label has no singular form.
    EXPECT_EQ(to_json(build_wheel_render(core)).dump(),
              R"({"items":[{"id":"png","title":"PNG","format":{"id":"png","title":"PNG",)"
              R"("family":"image"}}],"all_count":1,"page":0,"page_count":1,"selected":null,)"
              R"("mode":"convert","file_label":"3 files","size_label":"1 bytes",)"
              R"("solid":false,"appeared":true})");
}

TEST(WheelRenderPayload, MissingOrAbsentFilesLeaveTheLabelsEmpty) {
    test::TempDir dir;
    // The name is taken from the path alone, so it survives when the size query fails.
    const AppCore gone = core_with_one_item({dir / "gone.png"});
    EXPECT_EQ(build_wheel_render(gone).file_label, "gone.png");
    EXPECT_EQ(build_wheel_render(gone).size_label, "");

    const WheelRender none = build_wheel_render(AppCore{});
    EXPECT_EQ(none.file_label, "");
    EXPECT_EQ(none.size_label, "");
    EXPECT_EQ(none.page_count, 0u);
    EXPECT_TRUE(none.appeared);
}

// Any kind of file has a size in the file system; only a failing query leaves the label empty.
TEST(WheelRenderPayload, SizeLabelComesFromTheFileSystemForEveryKindOfFile) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    test::write_file(dir / "folder" / "inside.txt", "");
    make_file_of_size(dir / "target.bin", 3000);
    std::filesystem::create_symlink(dir / "target.bin", dir / "link.bin");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);

    // A folder's size depends on the file system, so the expected label is worked out from stat at
    // run time. For the link, 3000 / 1024 is about 2.93, giving "2.9 KB".
    const auto reported = [](const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return wheel_size_label(static_cast<std::uintmax_t>(status.st_size));
    };
    const struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"folder", reported(dir / "folder")},
        {"link.bin", "2.9 KB"},   // the file behind the link
        {"pipe.mp4", "0 bytes"},  // measured without opening, so it cannot block
        {"dangling", ""},
    };
    for (const Case& c : cases) {
        // A measurable second file is added so that the dangling link must give an empty label: a
        // failed query does not move on to the next file.
        const AppCore core = core_with_one_item({dir / c.name, dir / "target.bin"});
        EXPECT_EQ(build_wheel_render(core).size_label, c.expected) << c.name;
    }
}

TEST(WheelRenderPayload, PageCountRoundsUp) {
    for (auto [count, pages] : {std::pair<std::size_t, std::size_t>{0, 0}, {8, 1}, {9, 2}}) {
        AppCore core;
        // The items are set without a layout, so the page count must come from the full list and
        // not from the current page. With eight to a page, 0 items give 0 pages, 8 give 1 and 9
        // give 2.
        core.wheel.wheel_items.assign(count, wheel_item_new("copy", "Copy"));
        EXPECT_EQ(build_wheel_render(core).page_count, pages) << count;
    }
}

TEST(SetWheelMode, FillsTheModeFromPageZeroAndClearsTheHover) {
    test::TempDir dir;
    make_file_of_size(dir / "photo.png", 10);
    AppCore core;
    core.files = {dir / "photo.png"};
    // The stale page and hover would point outside the new items if the switch kept them.
    core.wheel.wheel_page_index = 3;
    core.wheel.hover = 2;

    set_wheel_mode(core, WheelMode::actions);
    EXPECT_EQ(core.wheel.wheel_items, action_items());
    // The six actions fit on one page of eight, so the page equals the full list and the segment
    // count is 6.
    EXPECT_EQ(core.wheel.page_items, action_items());
    EXPECT_EQ(core.wheel.wheel_mode, WheelMode::actions);
    EXPECT_EQ(core.wheel.wheel_page_index, 0u);
    EXPECT_EQ(core.wheel.segment_count, 6u);
    EXPECT_FALSE(core.wheel.hover);
    // The current mode of the main page is not the wheel's to change.
    EXPECT_EQ(core.mode, WheelMode::convert);

    set_wheel_mode(core, WheelMode::convert);
    EXPECT_EQ(core.wheel.wheel_mode, WheelMode::convert);
    ASSERT_FALSE(core.wheel.wheel_items.empty());
    // Convert entries must carry a format. Their number depends on the file type, so the page is
    // checked just against its upper limit.
    for (const auto& item : core.wheel.wheel_items)
        EXPECT_TRUE(item.format) << item.id;
    EXPECT_LE(core.wheel.page_items.size(), wheel_items_per_page);
}

}  // namespace
}  // namespace orbel
