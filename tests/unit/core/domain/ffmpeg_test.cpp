/*
 * Tests how an ffmpeg is found, how its encoder listing is read and how a target's availability
 * follows from the two. FakeFfmpegPath puts scripted copies into folders and counts their runs,
 * which shows whether a copy was started at all. The result of the first lookup is cached,
 * including a failed one, so a test has to install its copies before the first call to
 * locate_ffmpeg or encoder_available, or reset the cache.
 */
#include "domain/ffmpeg.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_ffmpeg.hpp"

namespace orbel {
namespace {

using test::FakeFfmpegPath;

TEST(EncoderListing, KeepsOnlyRowsWithSixFlagCharacters) {
    struct Case {
        std::string line;
        std::set<std::string> names;
    };
    // A row counts when its first word has exactly six characters and a name follows. The equals
    // sign in the legend row is not taken as a name, and a flag field with nothing after it gives
    // no entry. Length is measured in characters, not bytes, as the last row shows.
    const Case cases[] = {
        {" V....D libx264              H.264 / AVC", {"libx264"}},
        {"V....D\tlibx264\r", {"libx264"}},
        {" V..... = Video", {}},
        {" ------", {}},
        {"Encoders:", {}},
        {" V...D libx264 five flag characters", {}},
        {" V.....D libx264 seven flag characters", {}},
        {" V....D", {}},
        {" \xC3\xA9....D wide", {"wide"}},  // six characters, seven bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_encoder_listing(c.line), c.names) << c.line;

    // Both kinds of line ending work, a repeated name is kept once, and the last row needs no line
    // break.
    EXPECT_EQ(parse_encoder_listing(" A..... aac a\r\n A..... aac again\n A..... flac x"),
              (std::set<std::string>{"aac", "flac"}));
}

TEST(LocateFfmpeg, NoneAnywhereIsRememberedAndEveryEncoderIsMissing) {
    FakeFfmpegPath path;
    EXPECT_FALSE(locate_ffmpeg());
    // Installed after the probe: not noticed until the cache is forgotten.
    path.install("bin", test::all_encoders_listing());
    EXPECT_FALSE(locate_ffmpeg());
    EXPECT_FALSE(encoder_available("mp3"));
    // Zero runs show that the later calls answered from the remembered failure and did not search
    // again.
    EXPECT_EQ(path.runs("bin"), 0);
}

TEST(LocateFfmpeg, FirstAnsweringPathFolderWinsAndIsProbedOnce) {
    FakeFfmpegPath path({"broken", "good", "later"});
    // The 1 passed here sets this copy apart from the others: it is started once and then passed
    // over, in spite of its full listing.
    path.install("broken", test::all_encoders_listing(), 1);
    const auto good = path.install("good", test::encoder_listing({"aac", "libx264"}));
    path.install("later", test::all_encoders_listing());

    const auto info = locate_ffmpeg();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, good.string());
    EXPECT_EQ(info->encoders, (std::set<std::string>{"aac", "libx264"}));
    EXPECT_TRUE(locate_ffmpeg());
    // mp4 needs both aac and libx264, which this listing has. The answer comes from the cached
    // set, so the count for good stays at 1.
    EXPECT_TRUE(encoder_available("mp4"));
    EXPECT_EQ(path.runs("broken"), 1);
    EXPECT_EQ(path.runs("good"), 1);
    EXPECT_EQ(path.runs("later"), 0);
}

TEST(LocateFfmpeg, FolderWithoutFfmpegIsNoCandidate) {
    FakeFfmpegPath path({"empty", "bin"});
    const auto script = path.install("bin", test::encoder_listing({}));
    const auto info = locate_ffmpeg();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, script.string());
    EXPECT_TRUE(info->encoders.empty());  // found, but it offers nothing
    EXPECT_FALSE(encoder_available("wav"));
}

TEST(LocateFfmpeg, RelativePathEntriesAreNoCandidates) {
    FakeFfmpegPath path({"bin", "rel"});
    const auto here = path.install("", test::all_encoders_listing());
    path.install("rel", test::all_encoders_listing());
    const auto good = path.install("bin", test::encoder_listing({"aac"}));
    const auto working = std::filesystem::current_path();
    // The working folder becomes the one that holds the copies, so that the relative entries below
    // really would reach an ffmpeg if they were followed.
    std::filesystem::current_path(here.parent_path());
    // Empty, "." and relative entries would all run a copy below the working folder.
    setenv("PATH", (".:rel::./rel:" + good.parent_path().string()).c_str(), 1);
    const auto info = locate_ffmpeg();
    // Restored before the assertion, because a failing ASSERT_TRUE leaves the test at once and
    // later tests would then run in the temporary folder.
    std::filesystem::current_path(working);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, good.string());
    EXPECT_EQ(path.runs(""), 0);
    EXPECT_EQ(path.runs("rel"), 0);
}

TEST(LocateFfmpeg, CandidatesAreTheLocalInstallThenThePathFolders) {
    using List = std::vector<std::string>;
    struct Case {
        std::optional<std::string_view> path;
        List candidates;
    };
    // An unset PATH and an empty one give the same list. In the third row the entries . and rel
    // are dropped, and the trailing slash of /opt/x/ does not turn into a double one.
    const Case cases[] = {
        {std::nullopt, {"/usr/local/bin/ffmpeg"}},  // no default list is assumed
        {"", {"/usr/local/bin/ffmpeg"}},
        {"/usr/bin:.:rel:/opt/x/", {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "/opt/x/ffmpeg"}},
        // A folder whose name is not text hides nothing behind it.
        {"/tmp/\xff:/usr/bin", {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_candidates(c.path), c.candidates) << c.path.value_or("unset");
}

TEST(LocateFfmpeg, AFolderNamedWithInvalidTextDoesNotHideTheOthers) {
    FakeFfmpegPath path({"caf\xe9", "bin"});
    path.install("caf\xe9", test::all_encoders_listing());
    const auto good = path.install("bin", test::encoder_listing({"libmp3lame"}));
    const auto info = locate_ffmpeg();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, good.string());
    EXPECT_TRUE(encoder_available("mp3"));
    // The folder is skipped without starting its copy, although it comes first and offers every
    // encoder.
    EXPECT_EQ(path.runs("caf\xe9"), 0);
}

TEST(LocateFfmpeg, UnsetOrRelativePathFindsNothingInTheWorkingFolder) {
    FakeFfmpegPath path;
    // Started by name, the spawn would find this copy through "." (GLib's own list when PATH is
    // unset).
    path.install("", test::all_encoders_listing());
    const auto working = std::filesystem::current_path();
    std::filesystem::current_path(path.root());
    // The cast gives the null entry the type const char*, which the list needs for deducing a
    // single element type.
    for (const char* value : {static_cast<const char*>(nullptr), ".", ""}) {
        if (value == nullptr)
            unsetenv("PATH");
        else
            setenv("PATH", value, 1);
        // Without this, the second and third rounds would only repeat the remembered answer of the
        // first.
        orbel::testing::reset_ffmpeg_cache();
        EXPECT_FALSE(locate_ffmpeg()) << (value ? value : "unset");
    }
    std::filesystem::current_path(working);
    EXPECT_EQ(path.runs(""), 0);
}

TEST(LocateFfmpeg, ReadsBothStreamsStandardOutputFirst) {
    FakeFfmpegPath path;
    // Nothing is put between the two: a last line without a break runs into the first of the other.
    path.install("bin", "Encoders:\n A..... aac AAC\n A.....", 0,
                 " flac FLAC\n A..... wmav2 WMA\n");
    const auto info = locate_ffmpeg();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->encoders, (std::set<std::string>{"aac", "flac", "wmav2"}));
}

TEST(LocateFfmpeg, ConcurrentFirstCallersShareOneProbe) {
    FakeFfmpegPath path;
    path.install("bin", test::encoder_listing({"aac"}));
    std::vector<std::thread> callers;
    // Atomic because the threads add to it at the same time. It is read only after all of them
    // have been joined.
    std::atomic<int> found = 0;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { found += encoder_available("m4a") ? 1 : 0; });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(found, 4);
    // Four callers but one run: those that arrive during the probe have to wait for its result
    // instead of starting another.
    EXPECT_EQ(path.runs("bin"), 1);
}

TEST(EncoderAvailable, NeedsEveryEncoderOfTheTarget) {
    FakeFfmpegPath path;
    path.install("bin", test::encoder_listing({"libx264", "libopus", "gif", "libmp3lame"}));
    struct Case {
        const char* id;
        bool available;
    };
    // libopus alone is enough for both ogg and opus. Ids are matched with their case, so MP3 is
    // unknown, and jpg, zip and the empty id are answered with false as well.
    const Case cases[] = {
        {"mp4", false},   // aac missing
        {"webm", false},  // libvpx-vp9 missing
        {"ogg", true},   {"opus", true}, {"gif", true},  {"mp3", true},
        {"jpg", false},  {"zip", false}, {"MP3", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoder_available(c.id), c.available) << c.id;
}

}  // namespace
}  // namespace orbel
