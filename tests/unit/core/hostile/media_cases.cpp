// Audio and video files made to swell or stall FFmpeg, or to make it read other files: frames of
// a few bytes that claim gigabytes, frames hours apart, a million samples at one a second,
// playlists that name other files.
#include <glib.h>

#include <stdexcept>
#include <string>

#include "core/hostile/hostile_case.hpp"
#include "engine/dispatch/convert.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

const FileFormat kMp4{"mp4", "MP4", FileFamily::video};
const FileFormat kGif{"gif", "GIF", FileFamily::image};
const FileFormat kMp3{"mp3", "MP3", FileFamily::audio};
const FileFormat kWebm{"webm", "WebM", FileFamily::video};
const FileFormat kOpus{"opus", "Opus", FileFamily::audio};

constexpr std::string_view kPlaylist = "a playlist that names other files or addresses";

void ffmpeg(std::vector<std::string> args) {
    gchar* found = g_find_program_in_path("ffmpeg");
    if (found == nullptr)
        throw std::runtime_error("ffmpeg is not installed");
    args.insert(args.begin(), {found, "-hide_banner", "-loglevel", "error", "-y"});
    g_free(found);
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error("ffmpeg could not make a source");
}

void put_little_endian16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

// About 1,100 bytes: fifty 8000 × 8000 frames, each an image descriptor and an empty LZW stream,
// named as an MP4.
Paths huge_frames_named_mp4(const fs::path& dir) {
    std::string gif = "GIF89a";
    put_little_endian16(gif, 8000);
    put_little_endian16(gif, 8000);
    gif += std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (int frame = 0; frame < 50; ++frame) {
        gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 0.1 s a frame
        gif += std::string("\x2C\x00\x00\x00\x00", 5);
        put_little_endian16(gif, 8000);
        put_little_endian16(gif, 8000);
        gif += std::string("\x00\x02\x01\x2C\x00", 5);  // clear code and end, in 3 bits each
    }
    gif += '\x3B';
    write_file(dir / "animation.mp4", gif);
    return {dir / "animation.mp4"};
}

// About 3,000 bytes: a 2200 × 2200 screen and two hundred frames of one pixel each, named as an
// MP4. Each frame is decoded to the whole screen.
Paths one_pixel_frames_on_a_large_screen(const fs::path& dir) {
    std::string gif = "GIF89a";
    put_little_endian16(gif, 2200);
    put_little_endian16(gif, 2200);
    gif += std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (int frame = 0; frame < 200; ++frame) {
        gif += std::string("\x2C", 1);
        put_little_endian16(gif, static_cast<unsigned>(frame));
        gif += std::string("\x00\x00\x01\x00\x01\x00\x00", 7);
        gif += std::string("\x02\x02\x44\x01\x00", 5);  // clear, one pixel, end
    }
    gif += '\x3B';
    write_file(dir / "screen.mp4", gif);
    return {dir / "screen.mp4"};
}

// `frames` plain grey 2200 × 2200 frames: a few kilobytes that hold them plausibly.
Paths large_grey_frames(const fs::path& dir, int frames) {
    const fs::path video = dir / "grey.mkv";
    ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=2200x2200:rate=10", "-frames:v",
            std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
            video.string()});
    return {video};
}

// A million samples of silence at one sample a second, in about 11 KB of FLAC.
Paths one_sample_a_second(const fs::path& dir) {
    const fs::path sound = dir / "slow.flac";
    ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=1:cl=mono", "-t", "1000000", "-c:a", "flac",
            "-frame_size", "4096", sound.string()});
    return {sound};
}

// Two small frames `seconds` apart: a player shows the first until the second comes.
Paths frames_apart(const fs::path& dir, int seconds) {
    const fs::path video = dir / "gap.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "2", "-vf",
            "setpts=N*" + std::to_string(seconds) + "/TB", "-fps_mode", "passthrough", "-c:v",
            "libx264", video.string()});
    return {video};
}

// A short tone of another file's, which the playlists below name by its absolute path.
fs::path private_tone(const fs::path& dir, const char* name, const char* format) {
    const fs::path tone = dir / name;
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=2", "-f", format, tone.string()});
    return tone;
}

Paths named_holiday(const fs::path& dir, const std::string& manifest) {
    write_file(dir / "holiday.mp4", manifest);
    return {dir / "holiday.mp4"};
}

Paths dash_manifest(const fs::path& dir) {
    const fs::path tone = private_tone(dir, "private.m4a", "ipod");
    return named_holiday(
        dir,
        "<?xml version=\"1.0\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
        "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
        "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1000\" "
        "codecs=\"mp4a.40.2\"><BaseURL>" +
            tone.string() + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
}

Paths hls_playlist(const fs::path& dir) {
    const fs::path tone = private_tone(dir, "private.ts", "mpegts");
    return named_holiday(dir, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + tone.string() +
                                  "\n#EXT-X-ENDLIST\n");
}

Paths ffconcat_list(const fs::path& dir) {
    const fs::path tone = private_tone(dir, "private.m4a", "ipod");
    return named_holiday(dir, "ffconcat version 1.0\nfile " + tone.string() + "\n");
}

std::function<ItemResult(const Paths&)> convert_to(const FileFormat& format) {
    return [&format](const Paths& sources) { return convert_files(sources, format, {}); };
}

// Well below what the same steps took unguarded (gigabytes), and enough for FFmpeg's own start.
constexpr ChildLimits kMediaLimits{rlim_t{1536} << 20, std::chrono::seconds(30)};
// FFmpeg takes the limit of the process that starts it: half each keeps the two within 1.5 GiB.
// The engine's budgets follow the limit (a quarter of it for decoded pictures), so these rows
// are drawn to that scale.
constexpr ChildLimits kMediaTreeLimits{rlim_t{768} << 20, std::chrono::seconds(60)};

}  // namespace

std::vector<HostileCase> media_hostile_cases() {
    return {
        {"media_8000_square_gif_frames_named_mp4", huge_frames_named_mp4, convert_to(kMp4),
         "more than Orbel can hold in memory", kMediaLimits},
        {"media_frames_10_minutes_apart_to_gif",
         [](const fs::path& dir) { return frames_apart(dir, 600); }, convert_to(kGif), "",
         kMediaLimits},
        {"media_frames_10_minutes_apart_to_mp4",
         [](const fs::path& dir) { return frames_apart(dir, 600); }, convert_to(kMp4), "",
         kMediaLimits},
        {"media_frames_10_hours_apart_to_gif",
         [](const fs::path& dir) { return frames_apart(dir, 36000); }, convert_to(kGif), "",
         kMediaLimits},
        {"media_frames_10_hours_apart_to_mp4",
         [](const fs::path& dir) { return frames_apart(dir, 36000); }, convert_to(kMp4), "",
         kMediaLimits},
        {"media_200_one_pixel_frames_of_a_2200_square_screen_to_mp4",
         one_pixel_frames_on_a_large_screen, convert_to(kMp4),
         "200 frames of 2200 × 2200 pixels are far more than its 3020 bytes", kMediaTreeLimits},
        {"media_2200_square_frames_to_webm_past_vp9_budget",
         [](const fs::path& dir) { return large_grey_frames(dir, 3); }, convert_to(kWebm),
         "its frames are 2200 × 2200 pixels, more than Orbel can hold in memory", kMediaTreeLimits},
        {"media_60_frames_of_2200_square_to_mp4_bounds_x264",
         [](const fs::path& dir) { return large_grey_frames(dir, 60); }, convert_to(kMp4), "",
         kMediaTreeLimits},
        {"media_million_samples_at_1_hz_to_opus", one_sample_a_second, convert_to(kOpus),
         "sample rate of 1 Hz, lower than any recording has", kMediaTreeLimits},
        {"media_dash_manifest_named_mp4", dash_manifest, convert_to(kMp3), std::string(kPlaylist),
         kMediaLimits},
        {"media_hls_playlist_named_mp4", hls_playlist, convert_to(kMp3), std::string(kPlaylist),
         kMediaLimits},
        {"media_ffconcat_list_named_mp4", ffconcat_list, convert_to(kMp3), std::string(kPlaylist),
         kMediaLimits},
    };
}

}  // namespace orbel::test
