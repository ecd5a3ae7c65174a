// FFmpeg runs on short clips and tones made by FFmpeg itself, and the media tools around them.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/engine/pdf/fixtures.hpp"
#include "domain/ffmpeg.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/files/output_names.hpp"
#include "engine/image/images.hpp"
#include "engine/media/media.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/image_fixtures.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// GLib returns a newly allocated path, or null when nothing is found, and g_free accepts both. An
// absent program gives an empty string, so the failure appears when run() tries to start it.
std::string program(const char* name) {
    gchar* found = g_find_program_in_path(name);
    std::string path = found != nullptr ? found : "";
    g_free(found);
    return path;
}

// Runs a command (no shell) and returns its standard output; fails the test when it fails.
std::string run(const std::vector<std::string>& command) {
    // The array borrows the characters of `command`, which outlives the call, and ends in the null
    // pointer that the spawn function needs to find its end.
    std::vector<const char*> argv;
    for (const auto& arg : command)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    // The default flags do not search PATH, so the first element has to be a full path, which is
    // why callers go through program(). The call waits for the program to end and collects both of
    // its streams.
    const gboolean started =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                     nullptr, &out, &err, &status, nullptr);
    // The buffers stay null when the program never started. They are copied before being freed.
    std::string text = out != nullptr ? out : "";
    const std::string errors = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    // The wait status means something only after a successful start, so `started` is tested first.
    // The failure is not fatal: the caller still gets whatever text there was.
    EXPECT_TRUE(started && g_spawn_check_wait_status(status, nullptr))
        << command.front() << ": " << errors;
    return text;
}

// A clip with a test picture and a tone, or a tone alone.
fs::path make_clip(const fs::path& path, double seconds = 1) {
    const std::string length = std::to_string(seconds);
    // FFmpeg picks the container from the extension of `path`. The picture is small, at ten frames
    // a second, to keep encoding quick; a clip of 1 second has ten frames.
    run({program("ffmpeg"),
         "-hide_banner",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc=size=160x120:rate=10:duration=" + length,
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:duration=" + length,
         "-c:v",
         "libx264",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-shortest",
         path.string()});
    return path;
}

fs::path make_tone(const fs::path& path) {
    run({program("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", path.string()});
    return path;
}

// The csv form without a section name prints the bare number that stod needs. If ffprobe prints
// nothing, stod throws and the test fails there.
double duration_of(const fs::path& path) {
    return std::stod(run({program("ffprobe"), "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", path.string()}));
}

// `values` are the texts as a user would type them, so parsing and range checks are part of what
// these tests cover.
ItemResult run_tool_on(std::string_view tool, std::vector<fs::path> files,
                       std::vector<std::string> values = {}) {
    return run_tool(tool, files, ConvertOptions{}, values);
}

// Sets an environment variable for a scope; the old value, or its absence, comes back after.
class EnvironmentScope {
  public:
    // Only the pointer to the name is stored, so it must outlive the scope; a literal does. The
    // old value is copied before setenv, which may invalidate the text that getenv returned, and
    // the optional tells a variable that was empty from one that was unset.
    EnvironmentScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        setenv(name, value, 1);
    }
    ~EnvironmentScope() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Puts a stand-in "ffmpeg" first and alone on PATH and forgets the cached probe; undone on exit.
class FakeFfmpeg {
  public:
    // It answers the encoder probe, and fails every real command with `error_output`.
    explicit FakeFfmpeg(std::string_view error_output)
        : FakeFfmpeg(Script{"printf '" + std::string(error_output) + "' >&2\nexit 1\n"}) {}

    // It answers the encoder probe, and runs `body` for every real command.
    struct Script {
        std::string body;
    };
    explicit FakeFfmpeg(const Script& script_body) {
        // Copied before setenv changes PATH, as the returned pointer may not survive that.
        const char* old = std::getenv("PATH");
        old_path_ = old != nullptr ? old : "";
        const fs::path script = dir_ / "ffmpeg";
        // The probe is recognised by "-encoders" as the second argument and ends with success and
        // no output; any other command falls through to the body.
        test::write_file(script,
                         "#!/bin/sh\n[ \"$2\" = \"-encoders\" ] && exit 0\n" + script_body.body);
        // Without the execute permission the file would not be found as a program on PATH.
        fs::permissions(script, fs::perms::owner_all);
        setenv("PATH", dir_.path().c_str(), 1);
        // The reset has to follow the change of PATH, or an FFmpeg found by an earlier test would
        // still be used.
        testing::reset_ffmpeg_cache();
    }
    ~FakeFfmpeg() {
        // PATH goes back before `dir_` is destroyed, since members go after this body, and the
        // reset keeps later tests from starting the deleted script.
        setenv("PATH", old_path_.c_str(), 1);
        testing::reset_ffmpeg_cache();
    }
    fs::path script() const { return dir_ / "ffmpeg"; }

  private:
    test::TempDir dir_;
    std::string old_path_;
};

// Reserves `name` in `dir` as the dispatch does before it converts.
ReservedOutput reserve(const fs::path& dir, const fs::path& name) {
    // The name is split as "clip.mp3" into "clip" and "mp3"; substr(1) drops the dot and throws if
    // the name has no extension. native() keeps the bytes as they are, which the Latin-1 name
    // relies on.
    auto reserved =
        create_unique_output(dir, name.stem().native(), "", name.extension().native().substr(1));
    // An exception ends the test at once, since there is no reservation to return.
    if (!reserved)
        throw std::runtime_error(reserved.error());
    return std::move(*reserved);
}

bool starts_with_bytes(const fs::path& path, std::string_view magic, size_t offset = 0) {
    const std::string bytes = test::read_file(path);
    // The size is checked first because compare() throws when the offset lies past the end. An MP4
    // needs offset 4: its first four bytes are the length of the box and "ftyp" follows.
    return bytes.size() >= offset + magic.size() && bytes.compare(offset, magic.size(), magic) == 0;
}

TEST(MediaRun, ConvertsToEachKindOfTarget) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    const auto tone = make_tone(dir / "tone.wav");
    // A name that is not UTF-8 reaches FFmpeg byte for byte, so the reserved file is the one
    // written.
    const fs::path latin1 = dir / "t\xF6ne.wav";
    fs::copy_file(tone, latin1);
    struct Case {
        fs::path source;
        const char* output;
        std::string_view magic;
        size_t offset;
    };
    // Each row checks the container by its opening bytes, not by its extension, so an output in
    // the wrong format fails even under the right name.
    const Case cases[] = {
        {clip, "clip.mp4", "ftyp", 4},   {clip, "clip.webm", "\x1A\x45\xDF\xA3", 0},
        {clip, "clip.gif", "GIF89a", 0}, {clip, "clip.mp3", "ID3", 0},
        {tone, "tone.mp3", "ID3", 0},    {latin1, "t\xF6ne.mp3", "ID3", 0},
    };
    // The GIF's palette lives in a private folder of the temporary one, gone after the run.
    const test::TempDir temporary;
    // Declared after the folder it names, so TMPDIR is restored before that folder is removed.
    const EnvironmentScope tmpdir("TMPDIR", temporary.path().c_str());
    for (const auto& c : cases) {
        ReservedOutput output = reserve(dir.path(), c.output);
        const auto converted = convert_media(c.source, output, 0.85, true);
        ASSERT_TRUE(converted.ok()) << c.output << ": " << converted.error();
        // keep() makes the reserved file stay and gives its path; the bytes are read from there
        // after FFmpeg has finished.
        EXPECT_TRUE(starts_with_bytes(output.keep().value(), c.magic, c.offset)) << c.output;
    }
    EXPECT_TRUE(test::file_names_in(temporary.path()).empty());
}

TEST(MediaRun, UnknownTargetFailsBeforeTheSourceIsRead) {
    test::TempDir dir;
    ReservedOutput output = reserve(dir.path(), "b.xyz");
    // The source does not exist, so an error about the target shows that the target was checked
    // first.
    const auto converted = convert_media(dir / "missing.mp4", output, 0.85, true);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error(), "FFmpeg cannot encode .xyz files yet.");
}

TEST(MediaRun, DispatchSendsAudioAndVideoSourcesToFfmpeg) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    const auto tone = make_tone(dir / "tone.wav");
    const FileFormat mp3{"mp3", "MP3", FileFamily::audio};
    const FileFormat gif{"gif", "GIF", FileFamily::image};

    // Two sources in one call: the tone is plain audio, while the clip also has a picture that an
    // MP3 must not carry over.
    const auto audio = convert_files({tone, clip}, mp3, {});
    ASSERT_FALSE(audio.failed()) << *audio.error;
    EXPECT_EQ(audio.status, "Converted 2 items.");
    // The video's picture is left out of its MP3.
    EXPECT_EQ(run({program("ffprobe"), "-v", "error", "-show_entries", "stream=codec_type", "-of",
                   "csv=p=0", (dir / "clip.mp3").string()}),
              "audio\n");

    // GIF belongs to the image family, yet a video source still has to be sent to FFmpeg rather
    // than to the image converter.
    const auto moving = convert_files({clip}, gif, {});
    ASSERT_FALSE(moving.failed()) << *moving.error;
    EXPECT_EQ(moving.outputs, std::vector<std::string>{(dir / "clip.gif").string()});
    EXPECT_TRUE(starts_with_bytes(dir / "clip.gif", "GIF89a"));
}

TEST(MediaRun, TrimAndSpeedChangeTheLength) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov", 2);

    // The blanks around the numbers must be ignored. From 0.5 to 1.5 leaves 1 second of the
    // 2-second clip; the margin of 0.2 covers two frames at ten a second and the padding of the
    // sound codec.
    const auto trimmed = run_tool_on("trimMedia", {clip}, {" 0.5", "1.5 "});
    ASSERT_FALSE(trimmed.failed()) << *trimmed.error;
    EXPECT_EQ(trimmed.status, "Processed 1 file.");
    ASSERT_EQ(trimmed.outputs, std::vector<std::string>{(dir / "clip-trimmed.mp4").string()});
    EXPECT_NEAR(duration_of(dir / "clip-trimmed.mp4"), 1.0, 0.2);

    // Four times the speed turns 2 seconds into 0.5.
    const auto faster = run_tool_on("videoSpeed", {clip}, {"4"});
    ASSERT_FALSE(faster.failed()) << *faster.error;
    EXPECT_NEAR(duration_of(dir / "clip-speed.mp4"), 0.5, 0.2);
}

TEST(MediaRun, ToolsNameTheirOutputsByTagAndContainer) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    const auto song = make_tone(dir / "song.wav");
    struct Case {
        const char* tool;
        fs::path source;
        std::vector<std::string> values;
        const char* output;
    };
    // The output keeps to .mp4 when the picture stays and .m4a when only sound remains, whatever
    // the source was. "+2" checks that a sign is accepted for the channel count, which also
    // decides between the mono and stereo tags.
    const Case cases[] = {
        {"trimMedia", song, {"0", "0.5"}, "song-trimmed.m4a"},
        {"muteVideo", clip, {}, "clip-muted.mp4"},
        {"extractAudio", clip, {}, "clip-audio.m4a"},
        {"compressMedia", clip, {}, "clip-compressed.mp4"},
        {"compressMedia", song, {}, "song-compressed.m4a"},
        {"audioChannels", song, {"1"}, "song-mono.m4a"},
        {"audioChannels", song, {"+2"}, "song-stereo.m4a"},
        {"normalizeAudio", song, {}, "song-normalized.m4a"},
    };
    for (const auto& c : cases) {
        const auto result = run_tool_on(c.tool, {c.source}, c.values);
        ASSERT_FALSE(result.failed()) << c.output << ": " << *result.error;
        EXPECT_EQ(result.outputs, std::vector<std::string>{(dir / c.output).string()});
        EXPECT_GT(fs::file_size(dir / c.output), 0u) << c.output;
    }
    // The table above has already made clip-audio.m4a, so the same clip given twice yields
    // "clip-audio 2" and then "clip-audio 3".
    const auto both = run_tool_on("extractAudio", {clip, clip});
    EXPECT_EQ(both.status, "Processed 2 files.");
    EXPECT_EQ(both.outputs.back(), (dir / "clip-audio 3.m4a").string());
}

TEST(MediaRun, SnapshotsTakeTheReadableTimesInOrder) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    // "x", "-2" and the empty entries are skipped without an error. The other times keep the order
    // they were typed in, so 0.5 comes before 0 in the outputs.
    const auto result = run_tool_on("snapshots", {clip}, {"0.5, x, -2, 0,,"});
    ASSERT_FALSE(result.failed()) << *result.error;
    EXPECT_EQ(result.status, "Captured 2 snapshots.");
    EXPECT_EQ(result.outputs, (std::vector<std::string>{(dir / "clip-0.5s.png").string(),
                                                        (dir / "clip-0s.png").string()}));
    EXPECT_TRUE(starts_with_bytes(dir / "clip-0s.png", "\x89PNG"));

    // The name from the first call is taken, so this snapshot gets " 2" instead of replacing it.
    const auto again = capture_video_snapshots(clip, {0.5}, dir.path());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, std::vector<fs::path>{dir / "clip-0.5s 2.png"});
    // No times is a success with no files, not an error; the message for missing times comes from
    // the tool that parses them.
    EXPECT_EQ(*capture_video_snapshots(clip, {}, dir.path()), std::vector<fs::path>{});
}

TEST(MediaRun, ASnapshotPastTheEndFailsAndTakesBackTheFramesTakenBefore) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    // FFmpeg ends successfully without writing a frame for a time past the end.
    const auto result = run_tool_on("snapshots", {clip}, {"0, 0.5, 100"});
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(*result.error, "No snapshot could be taken at 100 s in " + clip.string() +
                                 ": the video may be shorter than that.");
    EXPECT_TRUE(result.outputs.empty());
    // The clip is 1 second long, so the frames at 0 and 0.5 were taken before 100 failed. Both
    // must be gone, which makes the call all or nothing.
    EXPECT_THAT(test::file_names_in(dir.path()), UnorderedElementsAreArray({"clip.mov"}));
}

TEST(MediaRun, SnapshotsThatFfmpegFailsPartWayAreAllTakenBack) {
    test::TempDir dir;
    test::write_file(dir / "clip.mov", "frames");
    // The stand-in writes a picture twice, then fails as on a full disk.
    const std::string shots = (dir / "shots").string();
    // The empty loop leaves the last argument, the output, in $last. Each call adds a line to
    // `shots`: calls 1 and 2 count at most 2 lines and write a picture, and call 3 counts 3,
    // prints the error and exits with 1.
    const FakeFfmpeg ffmpeg(FakeFfmpeg::Script{
        "PATH=/usr/bin:/bin\nfor last; do :; done\necho shot >> '" + shots + "'\n[ $(wc -l < '" +
        shots + "') -le 2 ] || { echo 'No space left on device' >&2; exit 1; }\n" +
        "echo picture > \"$last\"\n"});
    const auto result = run_tool_on("snapshots", {dir / "clip.mov"}, {"1, 2, 3"});
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(*result.error, "FFmpeg failed: No space left on device");
    EXPECT_THAT(test::file_names_in(dir.path()), UnorderedElementsAreArray({"clip.mov", "shots"}));
}

TEST(MediaRun, SnapshotOfANameWithAPercentSignWritesTheReservedFile) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip%d.mov");
    test::write_file(dir / "clip1-0s.png", "keep");  // what a frame-number pattern would hit
    // The reserved name contains "%d" itself, so it must be used literally all the way to FFmpeg's
    // output.
    const auto result = run_tool_on("snapshots", {clip}, {"0"});
    ASSERT_FALSE(result.failed()) << *result.error;
    EXPECT_EQ(result.status, "Captured 1 snapshots.");
    EXPECT_EQ(result.outputs, std::vector<std::string>{(dir / "clip%d-0s.png").string()});
    EXPECT_TRUE(starts_with_bytes(dir / "clip%d-0s.png", "\x89PNG"));
    EXPECT_EQ(fs::file_size(dir / "clip1-0s.png"), 4u);  // still "keep"
}

TEST(MediaRun, FailedToolRemovesOnlyItsOwnReservedOutput) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    test::write_file(dir / "broken.mp4", "not a video");
    // The good clip goes first, so its output is finished when the broken one fails. That file
    // stays on disk although the result lists no outputs; only the name reserved for the broken
    // source is removed.
    const auto result = run_tool_on("compressMedia", {clip, dir / "broken.mp4"});
    ASSERT_TRUE(result.failed());
    EXPECT_THAT(*result.error, StartsWith("FFmpeg failed: "));
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_THAT(test::file_names_in(dir.path()),
                UnorderedElementsAreArray({"clip.mov", "broken.mp4", "clip-compressed.mp4"}));
}

TEST(MediaRun, FailingFfmpegGivesItsTrimmedErrorOutput) {
    test::TempDir dir;
    test::write_file(dir / "clip.mov", "");
    {
        const FakeFfmpeg ffmpeg("");
        const auto result = run_tool_on("muteVideo", {dir / "clip.mov"});
        EXPECT_EQ(result.error, "FFmpeg failed: ");
        EXPECT_THAT(test::file_names_in(dir.path()), UnorderedElementsAreArray({"clip.mov"}));
    }
    {
        // The doubled backslash leaves "\n" for the shell's printf, which turns it into a line
        // break. Both the leading blanks and the closing line breaks must be trimmed from the
        // message.
        const FakeFfmpeg ffmpeg("  Unknown encoder\\n\\n");
        const auto converted =
            convert_media(dir / "clip.mov", reserve(dir.path(), "clip.mp3"), 0.85, true);
        ASSERT_FALSE(converted.ok());
        EXPECT_EQ(converted.error(), "FFmpeg failed: Unknown encoder");
    }
}

TEST(MediaRun, AFloodOfErrorTextBecomesASentenceOfItsLastLines) {
    test::TempDir dir;
    test::write_file(dir / "clip.mov", "");
    // Fifty megabytes of standard error, the way FFmpeg reports every broken slice of a file.
    const FakeFfmpeg ffmpeg(FakeFfmpeg::Script{
        "PATH=/usr/bin:/bin\n"
        "yes '[h264 @ 0x55] non-existing PPS 5 referenced' | head -c 50000000 >&2\n"
        "printf '\\nConversion failed!\\n' >&2\nexit 1\n"});
    const auto converted =
        convert_media(dir / "clip.mov", reserve(dir.path(), "clip.mp3"), 0.85, true);
    ASSERT_FALSE(converted.ok());
    // Checked first, and alone: a failure here would otherwise print megabytes.
    ASSERT_LT(converted.error().size(), 8192u);
    // The ellipsis marks the dropped text, and the kept part begins at the start of a line, not in
    // the middle of one. The final line has to survive, as that is where FFmpeg says how the run
    // ended.
    EXPECT_THAT(converted.error(), StartsWith("FFmpeg failed: …\n[h264 @ 0x55] non-existing"));
    EXPECT_TRUE(converted.error().ends_with("\nConversion failed!")) << converted.error();
}

TEST(MediaRun, FfmpegThatVanishedAfterTheProbeCannotStart) {
    const FakeFfmpeg ffmpeg("");
    // Fills the cache while the script still exists. Removing it afterwards makes the start itself
    // fail with error 2, instead of the lookup reporting that FFmpeg is missing.
    ASSERT_TRUE(locate_ffmpeg().has_value());
    fs::remove(ffmpeg.script());
    const auto ran = run_ffmpeg(make_ffmpeg_base_args());
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "Could not start FFmpeg: No such file or directory (os error 2)");
}

TEST(MediaRun, FfmpegReadsTheCheckedSourceEvenWhenAPipeTakesItsName) {
    test::TempDir dir;
    // Only a name at this point; the loop writes the file anew for each run.
    const fs::path source = dir / "clip.wav";
    // The stand-in puts a named pipe where the source was, then copies its input to the output:
    // opened by name, the pipe would block it for ever.
    const FakeFfmpeg ffmpeg(
        FakeFfmpeg::Script{"PATH=/usr/bin:/bin\n"
                           "for last; do :; done\n"
                           "while [ \"$1\" != -i ]; do shift; done\n"
                           "rm '" +
                           source.string() + "' && mkfifo '" + source.string() +
                           "'\n"
                           "cat \"$2\" > \"$last\"\n"});
    // Each run keeps its output when it succeeds, as its callers do.
    const auto kept = [](ReservedOutput& reserved, Status ran) {
        // A failed run returns its own error and the reservation is left unkept. A failure to keep
        // the file is passed on as a status, dropping the path that success would give.
        if (!ran)
            return ran;
        auto kept = reserved.keep();
        return kept ? Status() : kept.failure();
    };
    // One entry for each way a source reaches FFmpeg: a conversion, a tool and a snapshot.
    const std::function<Status()> runs[] = {
        [&] {
            ReservedOutput reserved = reserve(dir.path(), "o.mp3");
            return kept(reserved, convert_media(source, reserved, 0.85, true));
        },
        [&] {
            ReservedOutput reserved = reserve(dir.path(), "o.m4a");
            return kept(reserved, run_media_tool(source, reserved, "trim", {}, {}, true));
        },
        [&] {
            const auto shots = capture_video_snapshots(source, {1}, dir.path());
            return shots ? Status() : Status(shots.failure());
        },
    };
    for (const auto& run_once : runs) {
        fs::remove(source);
        test::write_file(source, "checked bytes");
        // The child is given 20 seconds, so a blocked open shows up as an unfinished run and not
        // as a test that hangs.
        const auto outcome = test::run_limited(
            [&] {
                const auto ran = run_once();
                std::string read;
                for (const auto& entry : fs::directory_iterator(dir.path())) {
                    // The source is skipped because it is a pipe by now and reading it would
                    // block. The other entries are outputs: they are read, then removed so that
                    // the next run finds none of them.
                    if (entry.path() != source)
                        read += test::read_file(entry.path()) + ";";
                    if (entry.path() != source)
                        fs::remove(entry.path());
                }
                return ran.ok() ? read : ran.error();
            },
            test::ChildLimits{0, std::chrono::seconds(20)});
        EXPECT_TRUE(outcome.finished) << outcome.describe();
        // One output with the bytes from before the swap. An error, a missing file or a second
        // file would each change this text.
        EXPECT_EQ(outcome.output, "checked bytes;");
    }
}

// Where the link swapped in for each reserved output points; set in the child that runs.
fs::path& link_target() {
    // Static, so that swap_for_link, a plain function with no captures, can reach the path the
    // test chooses.
    static fs::path target;
    return target;
}

// Replaces each name the moment it is reserved by a link, as someone able to write in the output
// folder could.
void swap_for_link(const ReservedName& reserved) {
    // The name must be free first, since creating a link fails when it already exists.
    fs::remove(reserved.path());
    fs::create_symlink(link_target(), reserved.path());
}

TEST(MediaRun, OutputsAreWrittenThroughTheirReservationNeverTheirName) {
    test::TempDir dir;
    const auto clip = make_clip(dir / "clip.mov");
    test::write_file(dir / "target.txt", "untouched");
    // The observer and the link target are state of the whole process. Setting them in a child
    // keeps later tests in this process free of them.
    const auto outcome = test::run_limited(
        [&] {
            // Set before the observer, which reads it at the first reservation.
            link_target() = dir / "target.txt";
            observe_output_reservations(swap_for_link);
            const FileFormat mp3{"mp3", "MP3", FileFamily::audio};
            const FileFormat gif{"gif", "GIF", FileFamily::image};
            std::string report;
            // The expected total is 5: one MP3, one GIF, one sound track and two snapshots. Any
            // error text would stand in front of that number and fail the comparison.
            size_t outputs = 0;
            for (const auto& result :
                 {convert_files({clip}, mp3, {}), convert_files({clip}, gif, {}),
                  run_tool_on("extractAudio", {clip}),
                  run_tool_on("snapshots", {clip}, {"0, 0.5"})}) {
                report += result.error.value_or("");
                outputs += result.outputs.size();
            }
            // Had one output been opened by name, FFmpeg would have followed the link and written
            // over this file.
            return report + std::to_string(outputs) + " " + test::read_file(dir / "target.txt");
        },
        test::ChildLimits{0, std::chrono::seconds(60)});
    EXPECT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output, "5 untouched");
}

// The folder a child of this process works in, known to both.
// Named by the test process's id in the system's temporary folder, not the child's own
// (TMPDIR): the test reads it after its child is gone.
fs::path orphan_folder(pid_t parent) {
    return fs::path("/tmp") / ("orbel-ffmpeg-of-" + std::to_string(parent));
}

// Whether the process runs on (a zombie waiting for its reaper does not).
bool is_running(pid_t pid) {
    // The line reads like "123 (sleep) S ...": the state is two characters after the bracket that
    // closes the name. The last bracket is searched for because the name may contain brackets and
    // blanks itself. Text without a bracket counts as not running.
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

TEST(MediaRun, FfmpegDiesWithTheProcessThatStartedIt) {
    const fs::path folder = orphan_folder(getpid());
    // Clears what an earlier process with the same id may have left, whose stale process id would
    // otherwise be read below.
    fs::remove_all(folder);
    // The child's FFmpeg leaves the child's process group and session, so that nothing done to
    // the group can end it, notes its process id, kills the child that waits for it, and would
    // sleep on: only the death signal stops it.
    const auto outcome = test::run_limited(
        [] {
            // The child asks for its parent's id, the test for its own, so both arrive at the same
            // folder.
            const fs::path shared = orphan_folder(getppid());
            fs::create_directories(shared / "bin");
            test::write_file(shared / "clip.wav", "sound");
            // The argument after the inner script becomes its $0, so $0 is the file for the
            // process id. `exec` matters for the sleep: it keeps the id just written, so the test
            // later looks at the very process that would live on.
            test::write_file(shared / "bin" / "ffmpeg",
                             "#!/bin/sh\n[ \"$2\" = \"-encoders\" ] && exit 0\n"
                             "exec /usr/bin/setsid /bin/sh -c "
                             "'echo $$ > \"$0\"; kill -9 $PPID; exec /bin/sleep 60' '" +
                                 (shared / "pid").string() + "'\n");
            fs::permissions(shared / "bin" / "ffmpeg", fs::perms::owner_all);
            // Changed in the child alone, so there is nothing to restore.
            setenv("PATH", (shared / "bin").c_str(), 1);
            testing::reset_ffmpeg_cache();
            ReservedOutput output = reserve(shared, "clip.mp3");
            const auto ran = convert_media(shared / "clip.wav", output, 0.85, true);
            // Reached only if the child was not killed; the text then explains the failed check on
            // the signal.
            return "FFmpeg returned: " + (ran ? std::string("done") : ran.error());
        },
        test::ChildLimits{0, std::chrono::seconds(20)});
    // Shows that the child really died from the kill, and did not end by itself or reach its time
    // limit.
    EXPECT_EQ(outcome.signal, SIGKILL) << outcome.describe() << " " << outcome.output;
    const pid_t ffmpeg = std::stoi(test::read_file(folder / "pid"));
    bool running = true;
    // The death signal takes effect a little after the child is gone, so the test looks up to 100
    // times, 50 ms apart. These 5 seconds are far below the 60 of the sleep, so a sleep that
    // simply ran out cannot pass for a kill.
    for (int wait = 0; wait < 100 && running; ++wait) {
        running = is_running(ffmpeg);
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(running) << "FFmpeg " << ffmpeg << " outlived the process that started it";
    // Ends a survivor, so that a failed test leaves no process behind.
    if (running)
        kill(ffmpeg, SIGKILL);
    fs::remove_all(folder);
}

TEST(MediaRun, MissingFfmpegIsReported) {
    test::TempDir empty;
    const char* old = std::getenv("PATH");
    // Copied, because the pointer from getenv may not stay valid once PATH is set.
    const std::string old_path = old != nullptr ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    testing::reset_ffmpeg_cache();
    const auto ran = run_ffmpeg(make_ffmpeg_base_args());
    // PATH and the cache are restored before the first ASSERT, which returns from the test at once
    // and would leave later tests without FFmpeg.
    setenv("PATH", old_path.c_str(), 1);
    testing::reset_ffmpeg_cache();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(),
              "FFmpeg was not found. Install it (sudo apt install ffmpeg), then restart Orbel.");
}

TEST(MediaTools, BadValuesFailBeforeAnythingIsReserved) {
    test::TempDir dir;
    test::write_file(dir / "clip.mov", "");
    using Tool = const char*;
    struct Case {
        Tool tool;
        std::vector<std::string> values;
        const char* message;
    };
    const char* trim = "Enter a start and end time in seconds.";
    const char* speed = "Enter a speed multiplier from 0.25 to 4.";
    const char* channels = "Choose 1 for mono or 2 for stereo.";
    const char* times = "Enter comma-separated times in seconds.";
    // The rows sit at the edges: equal start and end leave no length, 4.01 and 0.2 lie just
    // outside 0.25 to 4, and " , -1" has no usable time left after the bad ones are skipped. "nan"
    // parses as a number but makes every ordered comparison false, so a plain range test could let
    // it through.
    const Case cases[] = {
        {"trimMedia", {"5", "5"}, trim},    {"trimMedia", {"-1", "3"}, trim},
        {"trimMedia", {"1"}, trim},         {"trimMedia", {"a", "3"}, trim},
        {"trimMedia", {"nan", "3"}, trim},  {"videoSpeed", {"4.01"}, speed},
        {"videoSpeed", {"0.2"}, speed},     {"videoSpeed", {}, speed},
        {"videoSpeed", {"nan"}, speed},     {"audioChannels", {"3"}, channels},
        {"audioChannels", {"0"}, channels}, {"audioChannels", {"mono"}, channels},
        {"snapshots", {"x, y"}, times},     {"snapshots", {" , -1"}, times},
        {"snapshots", {}, times},
    };
    for (const auto& c : cases) {
        // The clip is empty, so a message about the value and not about the file shows that the
        // values are checked first.
        const auto result = run_tool_on(c.tool, {dir / "clip.mov"}, c.values);
        EXPECT_EQ(result.error, c.message) << (c.values.empty() ? "" : c.values.front());
    }
    EXPECT_THAT(test::file_names_in(dir.path()), UnorderedElementsAreArray({"clip.mov"}));
}

TEST(Details, DescribesEachFileByKind) {
    test::TempDir dir;
    // Sizes are counted in units of 1024 bytes: 1536 gives 1.5 KB and 2048 gives 2.0 KB.
    test::write_file(dir / "notes.txt", std::string(1536, 'x'));
    test::write_file(dir / "data.bin", std::string(2048, 'x'));
    const fs::path photo = dir / "photo.png";
    test::write_png(test::solid_image(4, 3, {0, 0, 0}), photo);
    test::write_pages_pdf(dir / "report.pdf", std::vector<test::PageSpec>(12));
    test::write_file(dir / "bad.pdf", "not a PDF");
    test::write_file(dir / "caf\xE9.bin", "");  // a Latin-1 name: not UTF-8

    // missing.mp3 was never created and bad.pdf cannot be opened as a PDF. Both keep their place
    // with an empty detail line, and the call as a whole still succeeds.
    const auto result =
        run_tool_on("metadata", {dir / "notes.txt", dir / "missing.mp3", dir / "data.bin",
                                 dir / "report.pdf", dir / "bad.pdf", dir / "caf\xE9.bin", photo});
    EXPECT_EQ(result.status, "Done");
    EXPECT_EQ(result.text_result_title, "Details");
    // Each entry is the name, a line of details and a blank line, with no blank line after the
    // last. The number is padded to eight characters, and the byte that is not UTF-8 becomes
    // U+FFFD so that the text stays valid.
    EXPECT_EQ(result.text_result,
              "notes.txt\n     1.5 KB\n\n"
              "missing.mp3\n\n\n"
              "data.bin\n     2.0 KB\n\n"
              "report.pdf\n12 page(s)\n\n"
              "bad.pdf\n\n\n"
              "caf\uFFFD.bin\n     0.0 KB\n\n"
              "photo.png\n" +
                  describe_image(photo));
    EXPECT_TRUE(result.outputs.empty());
}

}  // namespace
}  // namespace orbel
