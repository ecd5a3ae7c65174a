#include "engine/media/media_args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "domain/catalogue.hpp"
#include "domain/text.hpp"
#include "engine/media/source_guard.hpp"

namespace orbel {
namespace {

bool is_video_extension(const std::string& extension) {
    return video_extensions().contains(extension);
}

// 28 - 14q kept within 14..34, halves away from zero. fmin/fmax also tame a NaN quality.
long video_crf(double quality) {
    return std::lround(std::fmax(14.0, std::fmin(34.0, 28.0 - 14.0 * quality)));
}

std::string audio_bitrate(double quality) {
    const long kbits = std::lround(std::fmin(1.0, std::fmax(0.1, quality)) * 256.0);
    return std::to_string(std::max(kbits, 48L)) + "k";
}

// The output is named by its descriptor, which says nothing of its format: the muxer is named.
std::optional<std::string_view> muxer_for(std::string_view extension) {
    struct Muxer {
        std::string_view extension;
        std::string_view name;
    };
    static constexpr std::array<Muxer, 17> kMuxers = {{
        {"mp4", "mp4"},
        {"mov", "mov"},
        {"mkv", "matroska"},
        {"webm", "webm"},
        {"avi", "avi"},
        {"wmv", "asf"},
        {"gif", "gif"},
        {"mp3", "mp3"},
        {"m4a", "ipod"},
        {"aac", "adts"},
        {"ogg", "ogg"},
        {"opus", "opus"},
        {"wma", "asf"},
        {"wav", "wav"},
        {"aif", "aiff"},
        {"aiff", "aiff"},
        {"flac", "flac"},
    }};
    for (const auto& muxer : kMuxers) {
        if (muxer.extension == extension)
            return muxer.name;
    }
    return std::nullopt;
}

// Frames keep the times the source gives them: a gap between two frames stays a gap instead of
// being filled with copies, so the work follows the frames the file holds, not its length.
void push_frame_timing(FfmpegArgs& args) {
    args.insert(args.end(), {"-fps_mode", "vfr"});
}

// x264 holds its look-ahead (40 frames), its B-frames and references, and frames for each of
// its threads: about a hundred frames with its defaults on eight cores, two and a half bytes a
// pixel each. Fewer large frames fit in memory: fewer threads and a shorter look-ahead, and at
// the least one thread with neither look-ahead nor B-frames, which holds about nine. The decoder
// gets as many threads, as each of its threads holds a frame too.
constexpr int kDefaultHold = 100;
constexpr int kLeanHold = 24;
constexpr int kFramesPerThread = 16;

// The threads of the decoder and the encoder; 0 leaves them to FFmpeg.
int restrained_threads(int encoder_frames) {
    if (encoder_frames >= kDefaultHold)
        return 0;
    return encoder_frames >= kLeanHold ? encoder_frames / kFramesPerThread : 1;
}

void push_h264_restraint(FfmpegArgs& args, int encoder_frames) {
    const int threads = restrained_threads(encoder_frames);
    if (threads == 0)
        return;
    args.insert(args.end(), {"-threads", std::to_string(threads)});
    if (encoder_frames >= kLeanHold)
        args.insert(args.end(), {"-rc-lookahead", std::to_string(encoder_frames / 4)});
    else
        args.insert(args.end(), {"-rc-lookahead", "0", "-bf", "0", "-refs", "1"});
}

// The arguments that follow the input for one target, or nothing when FFmpeg is not asked to
// write that target (GIF has runs of its own).
std::optional<FfmpegArgs> target_args(const std::string& target, bool video_source, double quality,
                                      int encoder_frames) {
    if (target == "mp4" || target == "mov" || target == "mkv") {
        FfmpegArgs args{"-c:v",     "libx264", "-crf",      std::to_string(video_crf(quality)),
                        "-pix_fmt", "yuv420p", "-c:a",      "aac",
                        "-b:a",     "128k",    "-movflags", "+faststart"};
        push_h264_restraint(args, encoder_frames);
        return args;
    }
    if (target == "webm")
        return FfmpegArgs{"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus"};
    if (target == "avi")
        return FfmpegArgs{"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"};
    if (target == "wmv")
        return FfmpegArgs{"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"};

    FfmpegArgs audio;
    if (video_source)
        audio.push_back("-vn");
    const auto with = [&](std::initializer_list<std::string> rest) {
        audio.insert(audio.end(), rest);
        return audio;
    };
    const std::string bitrate = audio_bitrate(quality);
    if (target == "mp3")
        return with({"-c:a", "libmp3lame", "-b:a", bitrate});
    if (target == "m4a" || target == "aac")
        return with({"-c:a", "aac", "-b:a", bitrate});
    if (target == "ogg" || target == "opus")
        return with({"-c:a", "libopus", "-b:a", bitrate});
    if (target == "wma")
        return with({"-c:a", "wmav2", "-b:a", bitrate});
    if (target == "wav")
        return with({"-c:a", "pcm_s16le"});
    if (target == "aif" || target == "aiff")
        return with({"-c:a", "pcm_s16be"});
    if (target == "flac")
        return with({"-c:a", "flac"});
    return std::nullopt;
}

// The muxer, the metadata arguments and the reserved output, which always come last.
void push_output(FfmpegArgs& args, std::string_view muxer, std::optional<bool> preserve) {
    args.insert(args.end(), {"-f", std::string(muxer)});
    if (preserve)
        push_metadata_args(args, *preserve);
    args.push_back(descriptor_name(kOutputDescriptor));
}

// At most twelve frames a second, by keeping the first frame of every twelfth of a second.
// Unlike the fps filter, it never copies a frame to fill a gap.
constexpr std::string_view kGifFrames =
    "select='isnan(prev_selected_t)+gte(floor(t*12)-floor(prev_selected_t*12),1)',"
    "scale=480:-2:flags=lanczos";

// A palette made from the whole video in one run needs every frame kept until it is known; made
// by a run of its own, it costs only its histogram, and the second run maps the frames to it
// one by one.
ConversionRuns gif_runs(bool preserve, int64_t max_frame_pixels) {
    const std::string palette = descriptor_name(kPaletteDescriptor);
    FfmpegArgs palette_run = make_ffmpeg_base_args();
    push_source_input(palette_run, max_frame_pixels);
    palette_run.insert(palette_run.end(), {"-vf", std::string(kGifFrames) + ",palettegen", "-c:v",
                                           "png", "-f", "image2pipe", palette});

    FfmpegArgs frames_run = make_ffmpeg_base_args();
    push_source_input(frames_run, max_frame_pixels);
    frames_run.insert(frames_run.end(),
                      {"-f", "png_pipe", "-i", palette, "-lavfi",
                       "[0:v]" + std::string(kGifFrames) + "[frames];[frames][1:v]paletteuse"});
    push_frame_timing(frames_run);
    push_output(frames_run, "gif", preserve);
    return {{std::move(palette_run), std::move(frames_run)}, true};
}

// atempo takes factors from 0.5 to 2, so speeds outside that range take two steps.
std::string tempo_chain(double speed) {
    if (speed < 0.5)
        return "atempo=0.5,atempo=" + shortest_decimal(2.0 * speed);
    if (speed > 2.0)
        return "atempo=2,atempo=" + shortest_decimal(speed / 2.0);
    return "atempo=" + shortest_decimal(speed);
}

void append_video_tool_args(FfmpegArgs& args, std::string_view operation,
                            std::optional<double> speed, int encoder_frames) {
    std::string filter = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    if (speed)
        filter += ",setpts=PTS/" + shortest_decimal(*speed);
    const std::string crf = operation == "compressMedia" ? "28" : "20";
    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a?", "-c:v", "libx264", "-crf", crf,
                             "-pix_fmt", "yuv420p", "-vf", filter});
    push_h264_restraint(args, encoder_frames);
    if (speed)
        args.insert(args.end(), {"-af", tempo_chain(*speed)});
    if (operation == "muteVideo")
        args.push_back("-an");
    else
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    args.insert(args.end(), {"-movflags", "+faststart"});
    push_frame_timing(args);
}

void append_audio_tool_args(FfmpegArgs& args, std::string_view operation) {
    args.insert(args.end(), {"-vn", "-c:a", "aac", "-b:a", "128k"});
    if (operation == "normalizeAudio")
        args.insert(args.end(), {"-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "48000"});
    else if (operation == "channels1")
        args.insert(args.end(), {"-ac", "1"});
    else if (operation == "channels2")
        args.insert(args.end(), {"-ac", "2"});
}

}  // namespace

std::string descriptor_name(int number) {
    return "/proc/self/fd/" + std::to_string(number);
}

std::string shortest_decimal(double value) {
    if (value == 0)
        return "0";  // also for -0
    // Without a precision, to_chars gives the shortest digits that read back as `value`.
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed);
    if (ec != std::errc())
        return std::to_string(value);
    return std::string(buffer.data(), end);
}

std::vector<std::string> make_ffmpeg_base_args() {
    return {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
}

void push_metadata_args(FfmpegArgs& args, bool preserve) {
    args.insert(args.end(), {"-map_metadata", preserve ? "0" : "-1"});
}

Result<ConversionRuns> conversion_runs(const std::filesystem::path& input,
                                       const std::filesystem::path& output, double quality,
                                       bool preserve, int64_t max_frame_pixels,
                                       int encoder_frames) {
    const std::string target = lowercase_extension(output);
    if (target == "gif")
        return gif_runs(preserve, max_frame_pixels);
    const bool video_source = is_video_extension(lowercase_extension(input));
    const auto tail = target_args(target, video_source, quality, encoder_frames);
    const auto muxer = muxer_for(target);
    if (!tail || !muxer)
        return fail("FFmpeg cannot encode ." + target + " files yet.");
    FfmpegArgs args = make_ffmpeg_base_args();
    push_source_input(args, max_frame_pixels, restrained_threads(encoder_frames));
    args.insert(args.end(), tail->begin(), tail->end());
    if (is_video_extension(target))
        push_frame_timing(args);
    push_output(args, *muxer, preserve);
    return ConversionRuns{{std::move(args)}};
}

FfmpegArgs media_tool_run(const std::filesystem::path& output, std::string_view operation,
                          const std::optional<TrimRange>& trim, std::optional<double> speed,
                          bool preserve, int64_t max_frame_pixels, int encoder_frames) {
    const std::string container = lowercase_extension(output);
    const bool video_mode = is_video_extension(container) && operation != "extractAudio";
    FfmpegArgs args = make_ffmpeg_base_args();
    if (trim)
        args.insert(args.end(), {"-ss", shortest_decimal(trim->start)});
    push_source_input(args, max_frame_pixels, video_mode ? restrained_threads(encoder_frames) : 0);
    if (trim)
        args.insert(args.end(), {"-t", shortest_decimal(trim->end - trim->start)});
    if (video_mode)
        append_video_tool_args(args, operation, speed, encoder_frames);
    else
        append_audio_tool_args(args, operation);
    // The tools write MP4 or M4A; a container outside the table is written as one of those.
    push_output(args, muxer_for(container).value_or(video_mode ? "mp4" : "ipod"), preserve);
    return args;
}

FfmpegArgs snapshot_run(double time, int64_t max_frame_pixels) {
    FfmpegArgs args = make_ffmpeg_base_args();
    args.insert(args.end(), {"-ss", shortest_decimal(time)});
    push_source_input(args, max_frame_pixels);
    args.insert(args.end(), {"-frames:v", "1", "-c:v", "png"});
    push_output(args, "image2pipe", std::nullopt);
    return args;
}

std::string snapshot_tag(double time) {
    return "-" + shortest_decimal(time) + "s";
}

}  // namespace orbel
