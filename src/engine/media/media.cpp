#include "engine/media/media.hpp"

#include <fcntl.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

#include "domain/catalogue.hpp"
#include "domain/ffmpeg.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNotFound =
    "FFmpeg was not found. Install it (sudo apt install ffmpeg), then restart Orbel.";

// Paths go to FFmpeg as the file system's own bytes, so the file FFmpeg opens or overwrites is
// exactly the one we reserved, even when its name is not valid UTF-8.
std::string path_argument(const std::filesystem::path& path) {
    return path.native();
}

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

// The arguments that follow the input for one target, or nothing when FFmpeg is not asked to
// write that target.
std::optional<std::vector<std::string>> target_args(const std::string& target, bool video_source,
                                                    double quality) {
    if (target == "mp4" || target == "mov" || target == "mkv") {
        return std::vector<std::string>{
            "-c:v",     "libx264", "-crf",      std::to_string(video_crf(quality)),
            "-pix_fmt", "yuv420p", "-c:a",      "aac",
            "-b:a",     "128k",    "-movflags", "+faststart"};
    }
    if (target == "webm")
        return std::vector<std::string>{"-c:v", "libvpx-vp9", "-crf", "32",
                                        "-b:v", "0",          "-c:a", "libopus"};
    if (target == "avi")
        return std::vector<std::string>{"-c:v", "mpeg4",      "-q:v", "4",
                                        "-c:a", "libmp3lame", "-b:a", "128k"};
    if (target == "wmv")
        return std::vector<std::string>{"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"};
    if (target == "gif")
        return std::vector<std::string>{
            "-vf",
            "fps=12,scale=480:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse"};

    std::vector<std::string> audio;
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

// atempo takes factors from 0.5 to 2, so speeds outside that range take two steps.
std::string tempo_chain(double speed) {
    if (speed < 0.5)
        return "atempo=0.5,atempo=" + shortest_decimal(2.0 * speed);
    if (speed > 2.0)
        return "atempo=2,atempo=" + shortest_decimal(speed / 2.0);
    return "atempo=" + shortest_decimal(speed);
}

void append_video_tool_args(std::vector<std::string>& args, std::string_view operation,
                            std::optional<double> speed) {
    std::string filter = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    if (speed)
        filter += ",setpts=PTS/" + shortest_decimal(*speed);
    const std::string crf = operation == "compressMedia" ? "28" : "20";
    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a?", "-c:v", "libx264", "-crf", crf,
                             "-pix_fmt", "yuv420p", "-vf", filter});
    if (speed)
        args.insert(args.end(), {"-af", tempo_chain(*speed)});
    if (operation == "muteVideo")
        args.push_back("-an");
    else
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    args.insert(args.end(), {"-movflags", "+faststart"});
}

void append_audio_tool_args(std::vector<std::string>& args, std::string_view operation) {
    args.insert(args.end(), {"-vn", "-c:a", "aac", "-b:a", "128k"});
    if (operation == "normalizeAudio")
        args.insert(args.end(), {"-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "48000"});
    else if (operation == "channels1")
        args.insert(args.end(), {"-ac", "1"});
    else if (operation == "channels2")
        args.insert(args.end(), {"-ac", "2"});
}

// GLib handles, released when they go out of scope.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using SubprocessPtr = std::unique_ptr<GSubprocess, GObjectUnref>;
using LauncherPtr = std::unique_ptr<GSubprocessLauncher, GObjectUnref>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

int spawn_errno(const GError& error) {
    if (error.domain != G_SPAWN_ERROR)
        return 0;
    switch (error.code) {
        case G_SPAWN_ERROR_ACCES:
            return EACCES;
        case G_SPAWN_ERROR_PERM:
            return EPERM;
        case G_SPAWN_ERROR_TOO_BIG:
            return E2BIG;
        case G_SPAWN_ERROR_NOEXEC:
            return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG:
            return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT:
            return ENOENT;
        case G_SPAWN_ERROR_NOMEM:
            return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR:
            return ENOTDIR;
        case G_SPAWN_ERROR_LOOP:
            return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY:
            return ETXTBSY;
        case G_SPAWN_ERROR_IO:
            return EIO;
        case G_SPAWN_ERROR_NFILE:
            return ENFILE;
        case G_SPAWN_ERROR_MFILE:
            return EMFILE;
        case G_SPAWN_ERROR_INVAL:
            return EINVAL;
        case G_SPAWN_ERROR_ISDIR:
            return EISDIR;
        case G_SPAWN_ERROR_LIBBAD:
            return ELIBBAD;
        default:
            return 0;
    }
}

// "{description} (os error {number})" when the failure maps onto a system error.
std::string start_error_text(const GError& error) {
    if (const int code = spawn_errno(error); code != 0)
        return os_error_text(code);
    return error.message;
}

// FFmpeg would wait for ever on a named pipe, so the source is opened and checked here, and
// FFmpeg reads that very descriptor, inherited under a fixed number and named through /proc: a
// file swapped in under the source's name after the check is never opened.
constexpr int kInputDescriptor = 3;
const std::string kInputName = "/proc/self/fd/" + std::to_string(kInputDescriptor);

Result<FileDescriptor> open_input(const std::filesystem::path& input) {
    auto opened = open_source_file(input);
    if (!opened)
        return fail("Could not read " + path_to_text(input) + ": " + opened.error());
    return opened;
}

// FFmpeg ends with code 0 even when its output could not be written to the end (a full disk):
// it only says so on standard error.
bool reports_unfinished_output(std::string_view errors) {
    return errors.find("Error writing trailer") != std::string_view::npos ||
           errors.find("Error closing file") != std::string_view::npos;
}

bool is_empty_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error || size == 0;
}

std::string bytes_text(GBytes* bytes) {
    if (bytes == nullptr)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return lossy_utf8(std::string_view(data, size));
}

}  // namespace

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

void push_metadata_args(std::vector<std::string>& args, bool preserve) {
    args.insert(args.end(), {"-map_metadata", preserve ? "0" : "-1"});
}

namespace {

// The builders below with the text FFmpeg reads the input by: the path itself, or the name of an
// inherited descriptor.
Result<std::vector<std::string>> conversion_args(const std::filesystem::path& input,
                                                 const std::string& input_argument,
                                                 const std::filesystem::path& output,
                                                 double quality, bool preserve) {
    const std::string target = lowercase_extension(output);
    const bool video_source = is_video_extension(lowercase_extension(input));
    const auto tail = target_args(target, video_source, quality);
    if (!tail)
        return fail("FFmpeg cannot encode ." + target + " files yet.");
    auto args = make_ffmpeg_base_args();
    args.insert(args.end(), {"-i", input_argument});
    args.insert(args.end(), tail->begin(), tail->end());
    push_metadata_args(args, preserve);
    args.push_back(path_argument(output));
    return args;
}

std::vector<std::string> tool_args(const std::string& input_argument,
                                   const std::filesystem::path& output, std::string_view operation,
                                   const std::optional<TrimRange>& trim,
                                   std::optional<double> speed, bool preserve) {
    const bool video_mode =
        is_video_extension(lowercase_extension(output)) && operation != "extractAudio";
    auto args = make_ffmpeg_base_args();
    if (trim)
        args.insert(args.end(), {"-ss", shortest_decimal(trim->start)});
    args.insert(args.end(), {"-i", input_argument});
    if (trim)
        args.insert(args.end(), {"-t", shortest_decimal(trim->end - trim->start)});
    if (video_mode)
        append_video_tool_args(args, operation, speed);
    else
        append_audio_tool_args(args, operation);
    push_metadata_args(args, preserve);
    args.push_back(path_argument(output));
    return args;
}

std::vector<std::string> still_args(const std::string& input_argument, double time,
                                    const std::filesystem::path& output) {
    auto args = make_ffmpeg_base_args();
    // FFmpeg's image writer reads "%d" in a file name as a frame-number pattern and would write
    // (or overwrite) another file than the reserved one; "-update 1" makes it take the name as
    // it stands.
    args.insert(args.end(), {"-ss", shortest_decimal(time), "-i", input_argument, "-frames:v", "1",
                             "-update", "1", path_argument(output)});
    return args;
}

}  // namespace

Result<std::vector<std::string>> media_conversion_args(const std::filesystem::path& input,
                                                       const std::filesystem::path& output,
                                                       double quality, bool preserve) {
    return conversion_args(input, path_argument(input), output, quality, preserve);
}

std::vector<std::string> media_tool_args(const std::filesystem::path& input,
                                         const std::filesystem::path& output,
                                         std::string_view operation,
                                         const std::optional<TrimRange>& trim,
                                         std::optional<double> speed, bool preserve) {
    return tool_args(path_argument(input), output, operation, trim, speed, preserve);
}

std::vector<std::string> snapshot_args(const std::filesystem::path& input, double time,
                                       const std::filesystem::path& output) {
    return still_args(path_argument(input), time, output);
}

std::string snapshot_tag(double time) {
    return "-" + shortest_decimal(time) + "s";
}

Status run_ffmpeg(const std::vector<std::string>& args, std::optional<int> input) {
    const auto ffmpeg = locate_ffmpeg();
    if (!ffmpeg)
        return fail(std::string(kNotFound));

    std::vector<const char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(ffmpeg->path.c_str());
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    // Standard input is a pipe closed at once; both output pipes are read to their end while
    // waiting, so FFmpeg never blocks on a full pipe.
    const LauncherPtr launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
        G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    if (input) {
        // The launcher owns and closes the copy; the caller keeps its own descriptor.
        const int copy = ::fcntl(*input, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return fail("Could not start FFmpeg: " + os_error_text(errno));
        g_subprocess_launcher_take_fd(launcher.get(), copy, kInputDescriptor);
    }
    GError* raw_error = nullptr;
    SubprocessPtr process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    if (!process) {
        const ErrorPtr error(raw_error);
        return fail("Could not start FFmpeg: " + start_error_text(*error));
    }

    const BytesPtr no_input(g_bytes_new(nullptr, 0));
    GBytes* raw_out = nullptr;
    GBytes* raw_err = nullptr;
    const bool drained = g_subprocess_communicate(process.get(), no_input.get(), nullptr, &raw_out,
                                                  &raw_err, &raw_error) != FALSE;
    const BytesPtr out(raw_out);
    const BytesPtr err(raw_err);
    if (!drained) {
        // The pipes broke; the process still has to be waited for before its status is read.
        g_error_free(raw_error);
        g_subprocess_wait(process.get(), nullptr, nullptr);
    }
    const std::string errors = bytes_text(err.get());
    if (g_subprocess_get_successful(process.get()) && !reports_unfinished_output(errors))
        return {};
    return fail("FFmpeg failed: " + std::string(trim_unicode(errors)));
}

Status convert_media(const std::filesystem::path& input, const std::filesystem::path& output,
                     double quality, bool preserve) {
    auto args = conversion_args(input, kInputName, output, quality, preserve);
    if (!args)
        return args.failure();
    auto source = open_input(input);
    if (!source)
        return source.failure();
    return run_ffmpeg(*args, source->get());
}

Status run_media_tool(const std::filesystem::path& input, const std::filesystem::path& output,
                      std::string_view operation, const std::optional<TrimRange>& trim,
                      std::optional<double> speed, bool preserve) {
    auto source = open_input(input);
    if (!source)
        return source.failure();
    return run_ffmpeg(tool_args(kInputName, output, operation, trim, speed, preserve),
                      source->get());
}

Result<std::vector<std::filesystem::path>> capture_video_snapshots(
    const std::filesystem::path& input, const std::vector<double>& times,
    const std::filesystem::path& folder) {
    const std::string stem = derive_output_stem(input);
    std::vector<std::filesystem::path> written;
    if (times.empty())
        return written;
    auto source = open_input(input);
    if (!source)
        return source.failure();
    for (const double time : times) {
        auto reserved = create_unique_output(folder, stem, snapshot_tag(time), "png");
        if (!reserved)
            return reserved.failure();
        ReservedOutput output = std::move(*reserved);
        auto captured = run_ffmpeg(still_args(kInputName, time, output.path()), source->get());
        // FFmpeg succeeds without writing a frame when the time lies past the end of the video.
        if (captured && is_empty_file(output.path()))
            captured = fail("No snapshot could be taken at " + shortest_decimal(time) + " s in " +
                            path_to_text(input) + ": the video may be shorter than that.");
        if (!captured)
            return captured.failure();
        written.push_back(output.keep());
    }
    return written;
}

}  // namespace orbel
