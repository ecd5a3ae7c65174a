// Images larger than the budget are refused from their header, with their size in pixels, and the
// image library's error texts never carry from one message into the next.
#include "engine/image/budget.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine/image/images.hpp"
#include "engine/pdf/build.hpp"
#include "engine/recognition/ocr.hpp"
#include "engine/recognition/qr.hpp"
#include "support/image_fixtures.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every budget below is explicit, so the rules are tested alike on any machine and under any
// address-space limit.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kNoBudget = UINT64_MAX;

TEST(ImageBudget, TellsWhichRuleRefusedAnImage) {
    struct Case {
        ImageSize size;
        uint64_t source_bytes, budget;
        SizeVerdict verdict;
        uint64_t copies = image_copies::picture;
    };
    const Case cases[] = {
        {{4000, 3000, 3}, 1 << 20, 2 * kGiB, SizeVerdict::fits},
        {{65535, 65535, 3}, kGiB, 2 * kGiB, SizeVerdict::too_large_for_memory},
        // Counted as RGBA: 23200² grey pixels are 2^31 bytes or more once converted.
        {{23200, 23200, 1}, kGiB, 2 * kGiB - 1, SizeVerdict::too_large_for_memory},
        // A 16-bit RGBA layout counts its own eight bytes a pixel.
        {{20000, 14000, 8}, kGiB, 2 * kGiB, SizeVerdict::too_large_for_memory},
        // Products past 64 bits saturate instead of wrapping to something small.
        {{uint64_t{1} << 40, uint64_t{1} << 30, 4},
         kGiB,
         2 * kGiB,
         SizeVerdict::too_large_for_memory},
        // A header with next to nothing behind it, with or without a budget.
        {{16383, 16383, 4}, 246, 2 * kGiB, SizeVerdict::too_few_bytes},
        {{16383, 16383, 4}, 246, kNoBudget, SizeVerdict::too_few_bytes},
        // Enough bytes for a blank page of that size.
        {{16383, 16383, 4}, 4096, 2 * kGiB, SizeVerdict::fits},
        // The same page where less memory is at hand: the budget speaks first.
        {{16383, 16383, 4}, 4096, kGiB / 2, SizeVerdict::too_large_for_memory},
        {{16383, 16383, 4}, 246, kGiB / 2, SizeVerdict::too_large_for_memory},
        // 256 MB or less is never questioned.
        {{8000, 8000, 4}, 10, 2 * kGiB, SizeVerdict::fits},
        // A streamed panorama: far over any budget, and plausible from its few megabytes.
        {{36000, 16000, 3}, 4 << 20, kNoBudget, SizeVerdict::fits},
        {{36000, 16000, 3}, 4 << 20, 2 * kGiB, SizeVerdict::too_large_for_memory},
        // The budget holds what the work holds: one copy of 12096² fits 768 MiB, three do not;
        // so many copies of a huge header saturate too.
        {{12096, 12096, 3}, 8 << 10, 768 << 20, SizeVerdict::fits},
        {{12096, 12096, 3}, 8 << 10, 768 << 20, SizeVerdict::too_large_for_memory, 3},
        {{uint64_t{1} << 31, uint64_t{1} << 29, 4},
         kGiB,
         uint64_t{1} << 63,
         SizeVerdict::too_large_for_memory,
         4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_image_size(c.size, c.source_bytes, c.budget, c.copies), c.verdict)
            << c.size.width << " x " << c.size.height << " from " << c.source_bytes
            << " bytes, budget " << c.budget << ", " << c.copies << " copies";
    }
}

TEST(ImageBudget, NamesTheSizeInItsReason) {
    EXPECT_EQ(size_refusal_reason({65535, 65535, 4}, 1 << 30, SizeVerdict::too_large_for_memory),
              "the image is 65535 \u00D7 65535 pixels, more than Orbel can hold in memory.");
    EXPECT_EQ(size_refusal_reason({16383, 16383, 4}, 246, SizeVerdict::too_few_bytes),
              "the image claims 16383 \u00D7 16383 pixels, far more than its 246 bytes can hold.");
    // Streamed work asks plausibility alone; a whole decode asks the budget too.
    EXPECT_TRUE(check_streamed_image_size({36000, 16000, 3}, 4 << 20).ok());
    EXPECT_FALSE(check_whole_image_size({36000, 16000, 3}, 4 << 20).ok());
    EXPECT_EQ(check_streamed_image_size({16383, 16383, 4}, 246).error(),
              size_refusal_reason({16383, 16383, 4}, 246, SizeVerdict::too_few_bytes));
}

// 35 bytes whose one frame declares 65535 × 65535.
void write_huge_gif(const fs::path& path) {
    test::write_file(path, std::string("GIF89a\xFF\xFF\xFF\xFF\x80\x00\x00"
                                       "\x00\x00\x00\xFF\xFF\xFF"
                                       "\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00"
                                       "\x02\x02\x4C\x01\x00\x3B",
                                       35));
}

TEST(ImageBudget, DetailsOfAHugeImageComeFromItsHeader) {
    TempDir dir;
    const fs::path gif = dir.path() / "huge.gif";
    write_huge_gif(gif);
    // In a child with little room: decoding it would fail there instead of swelling this process.
    const auto described =
        test::run_limited([&] { return describe_image(gif); }, test::ChildLimits{rlim_t{1} << 30});
    ASSERT_TRUE(described.finished) << described.describe();
    EXPECT_EQ(described.output, "     0.0 KB\n65535 \u00D7 65535 px\nGif");
}

// Text named .png: the decoder fails on its first bytes, the same way every time.
fs::path not_a_png(const fs::path& dir) {
    const fs::path path = dir / "notes.png";
    test::write_file(path, "shopping list: bread, milk, eggs, coffee, apples, rice, tea\n");
    return path;
}

TEST(ImageLibraryErrors, EveryFailureTakesItsTextOut) {
    TempDir dir;
    const fs::path damaged = not_a_png(dir.path());
    const std::pair<const char*, std::function<std::string()>> operations[] = {
        {"load", [&] { return load_image(damaged).error(); }},
        {"pdf",
         [&] {
             return images_to_pdf({damaged},
                                  create_unique_output(dir.path(), "out", "", "pdf").value())
                 .error();
         }},
        {"ocr", [&] { return recognize_text(damaged).error(); }},
        {"qr", [&] { return read_qr_codes(damaged).error(); }},
        {"collage",
         [&] {
             return combine_images({damaged, damaged}).error();
         }},
        {"details", [&] { return describe_image(damaged); }},
    };
    for (const auto& [name, operation] : operations) {
        const std::string first = operation();
        EXPECT_STREQ(vips_error_buffer(), "") << name;
        // The same failure twice reads the same: nothing of the first stays to prefix the second.
        EXPECT_EQ(operation(), first) << name;
    }
}

TEST(ImageLibraryErrors, NotesOfALoadThatSucceededAreDropped) {
    TempDir dir;
    const fs::path good = dir.path() / "good.png";
    test::write_png(test::solid_image(4, 4, {1, 2, 3}), good);
    vips_error("decoder", "%s", "recovered from a damaged marker");
    ASSERT_TRUE(load_image(good).ok());
    const auto failed = load_image(not_a_png(dir.path()));
    EXPECT_EQ(failed.error().find("recovered from"), std::string::npos) << failed.error();
}

TEST(ImageLibraryErrors, AFailureWithoutWordsStillGivesACause) {
    ensure_image_library();
    EXPECT_EQ(image_library_error(vips::VError("")),
              "its image data ended early or could not be decoded");
    EXPECT_EQ(image_library_error(vips::VError("png: bad chunk\n")), "png: bad chunk");
}

}  // namespace
}  // namespace orbel
