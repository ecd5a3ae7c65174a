/*
 * Checks which tools are offered for a selection of files, and in what order, by joining their
 * titles into one string. Image cases write real files, because the answer depends on content as
 * well as on the name: GIF bytes are built by hand with a chosen number of frames to tell still
 * pictures from animations. PDF and media cases mostly pass bare names that are not written, with
 * a fake ffmpeg deciding which encoders exist. The last test covers the prompts of the tools that
 * ask for values.
 */
#include "engine/tools/list.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

#include "engine/image/images.hpp"
#include "support/fake_ffmpeg.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::FakeFfmpegPath;

// A 1×1 GIF with `frames` frames, built by hand (the image library here cannot write GIF).
std::string gif_bytes(int frames) {
    // The lengths are given because the literals hold NUL bytes, at which a plain conversion from
    // a C string would stop. Header and palette take 13 + 6 bytes, each frame 8 + 10 + 5 and the
    // trailer one, so a single frame makes 43 bytes; the damaged cases further down cut at such
    // offsets.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // two-colour palette
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);           // 0.1 s delay
        gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // whole screen
        gif += std::string("\x02\x02\x44\x01\x00", 5);                       // one pixel
    }
    return gif + "\x3B";
}

class ToolList : public ::testing::Test {
  protected:
    // Runs before each test body, ahead of png(), which calls the image library directly.
    void SetUp() override { ensure_image_library(); }

    fs::path png(const std::string& name) {
        const fs::path path = dir_ / name;
        // Saved as PNG whatever the name says.
        vips::VImage::black(4, 4).pngsave(path.c_str());
        return path;
    }
    // Writes the bytes as given, whatever the extension, so that a name and its content can
    // disagree.
    fs::path file(const std::string& name, const std::string& bytes) {
        test::write_file(dir_ / name, bytes);
        return dir_ / name;
    }

    test::TempDir dir_;
};

// One string holds both the set and the order of the tools, so a comparison covers both; an empty
// list gives an empty string.
std::string titles(const std::vector<WheelItem>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item.title;
    return out;
}

const std::string kOneImage =
    "Compress, Resize, Rotate, Strip Metadata, Recognize Text, Crop, Read QR";
// Has to stay below kOneImage: globals of one source file are initialised in the order they are
// defined.
const std::string kImages = kOneImage + ", Collage, Images \u2192 PDF";

TEST_F(ToolList, ImageToolsNeedEveryFileToBeAStillImage) {
    FakeFfmpegPath ffmpeg;  // none
    const auto a = png("a.png");
    const auto b = png("b.JPG");  // PNG content under a JPEG name
    const auto still = file("still.gif", gif_bytes(1));
    const auto animated = file("moving.gif", gif_bytes(2));
    const auto disguised = file("moving.png", gif_bytes(2));
    const auto heic = file("photo.heic", "not an image at all");
    const auto jp2 = png("photo.jp2");  // recognised by content
    const auto broken_gif = file("broken.gif", "GIF89a");

    struct Case {
        std::vector<fs::path> paths;
        std::string titles;
    };
    // Only an empty selection gets nothing; any other keeps Details. One unfit file takes the
    // image tools from the whole selection, as the animation between a and b does.
    const Case cases[] = {
        {{}, ""},
        {{a}, kOneImage + ", Details"},
        {{a, b}, kImages + ", Details"},
        {{still}, kOneImage + ", Details"},
        {{a, animated, b}, "Details"},
        {{disguised}, "Details"},
        {{heic}, "Details"},
        {{jp2}, kOneImage + ", Details"},
        {{broken_gif}, "Details"},
        {{a, dir_ / "missing.png"}, "Details"},
        {{dir_.path() / "folder.png"}, "Details"},
    };
    // The table above holds only the path, so creating the folder here, before the loop, is early
    // enough. Its .png name must not make it an image.
    fs::create_directory(dir_ / "folder.png");
    for (const auto& c : cases)
        EXPECT_EQ(titles(list_tools(c.paths)), c.titles) << c.titles;
}

TEST_F(ToolList, StaticImageTestOpensOnlyWhatItMust) {
    EXPECT_TRUE(is_static_image(png("a.bmp")));
    EXPECT_FALSE(is_static_image(file("empty.heif", "")));
    EXPECT_TRUE(is_static_image(file("empty.bmp", "")));  // extension names a format; not decoded
    // GIF content counts under another extension: three frames make the .webp name fail, while one
    // frame leaves the .jpg name accepted.
    EXPECT_FALSE(is_static_image(file("animated.webp", gif_bytes(3))));
    EXPECT_TRUE(is_static_image(file("still.jpg", gif_bytes(1))));
}

TEST_F(ToolList, GifStillnessCountsFrameEntries) {
    const std::string one = gif_bytes(1);
    const std::string untrailed = one.substr(0, one.size() - 1);
    struct Case {
        const char* name;
        std::string bytes;
        bool still;
    };
    // The cut second frame ends at byte 55: it starts at 42, so its 8-byte control block and half
    // of its 10-byte descriptor are there, enough to count as a second frame. A missing trailer is
    // tolerated, but junk in its place is not.
    const Case cases[] = {
        {"no frames", gif_bytes(0), true},
        {"one frame without the trailer", untrailed, true},
        {"one frame, then a damaged block", untrailed + "\x07junk", false},
        {"second frame cut short", gif_bytes(2).substr(0, one.size() + 12), false},
        {"header cut inside the palette", one.substr(0, 16), false},
        {"not a GIF signature", "GIF90a" + one.substr(6), false},
        {"frames after the trailer are not read", one + gif_bytes(1).substr(13), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_static_image(file("picture.gif", c.bytes)), c.still) << c.name;
}

TEST_F(ToolList, PdfAndMixedSelections) {
    FakeFfmpegPath ffmpeg;
    // With every encoder listed, no media tool is held back for want of one.
    ffmpeg.install("bin", test::all_encoders_listing());
    struct Case {
        std::vector<fs::path> paths;
        std::string titles;
    };
    // Extensions decide here, in either case. Organize needs exactly one PDF and Merge more than
    // one. Video with audio gets less than the two lists share: Compress and Trim stand in both,
    // yet only Extract Audio is left beside Details.
    const Case cases[] = {
        {{"a.pdf"}, "Split PDF, Extract Text, Organize PDF, Details"},
        {{"a.pdf", "b.PDF"}, "Merge PDFs, Split PDF, Extract Text, Details"},
        {{"a.pdf", png("c.png")}, "Details"},
        {{"notes.txt"}, "Details"},
        {{"CLIP.MP4", "b.mkv"}, "Snapshots, Compress, Trim, Mute, Speed, Extract Audio, Details"},
        {{"song.mp3", "b.wav"}, "Compress, Trim, Extract Audio, Normalize, Channels, Details"},
        {{"clip.mp4", "song.mp3"}, "Extract Audio, Details"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(list_tools(c.paths)), c.titles) << c.titles;
}

TEST_F(ToolList, MediaToolsFollowTheEncoders) {
    struct Case {
        std::vector<std::string_view> encoders;
        std::vector<fs::path> paths;
        std::string titles;
    };
    // For video, Extract Audio needs only aac and Snapshots neither encoder, while the editing
    // tools need both libx264 and aac.
    const Case cases[] = {
        {{"aac"}, {"clip.mp4"}, "Snapshots, Extract Audio, Details"},
        {{"libx264"}, {"clip.mp4"}, "Snapshots, Details"},
        {{"libx264", "aac"},
         {"clip.mov"},
         "Snapshots, Compress, Trim, Mute, Speed, Extract Audio, Details"},
        {{}, {"song.flac"}, "Details"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that one case's encoder listing does not serve the next.
        FakeFfmpegPath ffmpeg;
        ffmpeg.install("bin", test::encoder_listing(c.encoders));
        EXPECT_EQ(titles(list_tools(c.paths)), c.titles) << c.titles;
    }
}

TEST(ToolPrompt, SevenToolsAskForValues) {
    const auto resize = tool_prompt("resize");
    ASSERT_TRUE(resize);
    // The dump is compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(to_json(*resize).dump(),
              R"({"title":"Resize images","message":"Set the longest edge in pixels. Results )"
              R"(are saved as new PNG files.","labels":["Maximum dimension"],)"
              R"("defaults":["1600"]})");
    const auto organize = tool_prompt("organizePDF");
    ASSERT_TRUE(organize);
    // The page order starts blank and the rotation at 0, in the order in which the organize tool
    // reads its values.
    EXPECT_EQ(organize->defaults, (std::vector<std::string>{"", "0"}));

    for (const char* id : {"resize", "cropImage", "trimMedia", "snapshots", "videoSpeed",
                           "organizePDF", "audioChannels"}) {
        const auto prompt = tool_prompt(id);
        ASSERT_TRUE(prompt) << id;
        // Labels and defaults are matched by position, so their counts must agree.
        EXPECT_EQ(prompt->labels.size(), prompt->defaults.size()) << id;
    }
    // Two real tools that take no values, then an id in the wrong case, an empty one and an
    // unknown one.
    for (const char* id : {"rotate", "metadata", "Resize", "", "unknown"})
        EXPECT_FALSE(tool_prompt(id)) << id;
}

}  // namespace
}  // namespace orbel
