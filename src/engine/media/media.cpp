#include "engine/media/media.hpp"

#include <sys/stat.h>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "engine/files/source_file.hpp"
#include "engine/media/scratch_file.hpp"
#include "engine/media/source_guard.hpp"
#include "engine/media/source_survey.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// FFmpeg would wait for ever on a named pipe, so the source is opened and checked here, and
// FFmpeg reads that very descriptor: a file swapped in under the source's name after the check
// is never opened.
Result<FileDescriptor> open_input(const fs::path& input) {
    auto opened = open_source_file(input);
    if (!opened)
        return fail("Could not read " + path_to_text(input) + ": " + opened.error());
    return opened;
}

// One run on the source; FFmpeg's refusal of the source becomes a sentence about it.
Status run_on_source(const fs::path& input, const FfmpegArgs& args,
                     std::span<const InheritedFile> files, const OutputReader& output = {}) {
    auto ran = run_ffmpeg(args, files, output);
    if (ran)
        return ran;
    if (auto refusal = explain_refusal(input, ran.error()))
        return fail(std::move(*refusal));
    return ran;
}

uint64_t size_of(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// What the source holds, counted and judged before FFmpeg decodes any of it; gives how many
// frames the encoder may hold.
Result<int> survey_source(const fs::path& input, int source, int64_t max_frame_pixels) {
    SurveyListing listing;
    const InheritedFile files[] = {{source, kSourceDescriptor}};
    const auto ran = run_on_source(input, survey_run(max_frame_pixels), files,
                                   [&](std::string_view piece) { listing.add(piece); });
    if (!ran)
        return ran.failure();
    const auto& streams = listing.streams();
    if (auto judged = judge_survey(input, streams, size_of(source), max_frame_pixels); !judged)
        return judged.failure();
    const uint64_t largest = largest_frame_pixels(streams);
    return largest == 0 ? kEncoderFramesUnbounded : encoder_frame_allowance(largest);
}

bool is_empty(const ReservedOutput& output) {
    struct stat info {};
    return ::fstat(output.descriptor(), &info) != 0 || info.st_size == 0;
}

Status take_snapshot(const fs::path& input, int source, const ReservedOutput& output, double time) {
    const InheritedFile files[] = {{source, kSourceDescriptor},
                                   {output.descriptor(), kOutputDescriptor}};
    const auto captured = run_on_source(input, snapshot_run(time, frame_pixel_limit()), files);
    if (!captured)
        return captured;
    // FFmpeg succeeds without writing a frame when the time lies past the end of the video.
    if (is_empty(output))
        return fail("No snapshot could be taken at " + shortest_decimal(time) + " s in " +
                    path_to_text(input) + ": the video may be shorter than that.");
    return {};
}

}  // namespace

Status convert_media(const fs::path& input, const ReservedOutput& output, double quality,
                     bool preserve) {
    const int64_t max_pixels = frame_pixel_limit(lowercase_extension(output.path()));
    if (auto known = conversion_runs(input, output.path(), quality, preserve, max_pixels); !known)
        return known.failure();
    auto source = open_input(input);
    if (!source)
        return source.failure();
    const auto encoder_frames = survey_source(input, source->get(), max_pixels);
    if (!encoder_frames)
        return encoder_frames.failure();
    const auto plan =
        conversion_runs(input, output.path(), quality, preserve, max_pixels, *encoder_frames);
    if (!plan)
        return plan.failure();
    std::vector<InheritedFile> files = {{source->get(), kSourceDescriptor},
                                        {output.descriptor(), kOutputDescriptor}};
    std::optional<ScratchFile> palette;
    if (plan->uses_palette) {
        auto scratch = ScratchFile::create();
        if (!scratch)
            return scratch.failure();
        palette.emplace(std::move(*scratch));
        files.push_back({palette->descriptor(), kPaletteDescriptor});
    }
    for (const auto& args : plan->runs) {
        if (auto ran = run_on_source(input, args, files); !ran)
            return ran;
    }
    return {};
}

Status run_media_tool(const fs::path& input, const ReservedOutput& output,
                      std::string_view operation, const std::optional<TrimRange>& trim,
                      std::optional<double> speed, bool preserve) {
    auto source = open_input(input);
    if (!source)
        return source.failure();
    const int64_t max_pixels = frame_pixel_limit();
    const auto encoder_frames = survey_source(input, source->get(), max_pixels);
    if (!encoder_frames)
        return encoder_frames.failure();
    const InheritedFile files[] = {{source->get(), kSourceDescriptor},
                                   {output.descriptor(), kOutputDescriptor}};
    return run_on_source(input,
                         media_tool_run(output.path(), operation, trim, speed, preserve, max_pixels,
                                        *encoder_frames),
                         files);
}

Result<std::vector<fs::path>> capture_video_snapshots(const fs::path& input,
                                                      const std::vector<double>& times,
                                                      const fs::path& folder) {
    if (times.empty())
        return std::vector<fs::path>{};
    auto source = open_input(input);
    if (!source)
        return source.failure();
    const std::string stem = derive_output_stem(input);
    // Held until every snapshot is taken: leaving early takes them all back.
    std::vector<ReservedOutput> taken;
    taken.reserve(times.size());
    for (const double time : times) {
        auto reserved =
            create_unique_output(folder, stem, snapshot_tag(time), "png", output_mode(input));
        if (!reserved)
            return reserved.failure();
        taken.push_back(std::move(*reserved));
        if (auto shot = take_snapshot(input, source->get(), taken.back(), time); !shot)
            return shot.failure();
    }
    // A snapshot that fails to close takes back those kept before it.
    KeptOutputs kept;
    for (auto& output : taken) {
        if (auto closed = kept.keep(output); !closed)
            return closed.failure();
    }
    return kept.release();
}

}  // namespace orbel
