// The media tools, the snapshots tool and Details.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/images.hpp"
#include "engine/media/media.hpp"
#include "engine/pdf/read.hpp"
#include "engine/tools/recipes.hpp"
#include "engine/tools/values.hpp"

namespace orbel {
namespace {

// What one media tool asks of FFmpeg for every selected file.
struct MediaJob {
    // Handed to run_media_tool as it stands, while the tag goes into the name of the reserved
    // output.
    std::string_view operation;
    std::string_view tag;
    // Empty: "mp4" for a video source, "m4a" for anything else.
    std::string_view container;
    // Set only by trim_media_tool; the other tools leave it empty, and it is passed on to
    // run_media_tool that way.
    std::optional<TrimRange> trim;
    std::optional<double> speed;
};

// A non-empty fixed container wins. Otherwise the source's extension decides, lowercased first so
// that the case it is written in makes no difference.
std::string container_for(const std::filesystem::path& file, std::string_view fixed) {
    if (!fixed.empty())
        return std::string(fixed);
    return video_extensions().contains(lowercase_extension(file)) ? "mp4" : "m4a";
}

// A missing value reads as nullopt, so a tool called with too few values ends at its own message
// instead of reading past the vector. The view points into run.values and must not outlive it.
std::optional<std::string_view> value_at(const ToolRun& run, size_t index) {
    if (index >= run.values.size())
        return std::nullopt;
    return run.values[index];
}

// Missing and unreadable text look the same to the caller. NaN and infinity count as readable, so
// the range check is left to the caller.
std::optional<double> float_value(const ToolRun& run, size_t index) {
    const auto text = value_at(run, index);
    return text ? parse_f64_value(*text) : std::nullopt;
}

// Reserve, run, and on failure take the reserved output away again: a failed media tool leaves
// nothing of its own behind for that file.
ItemResult process_media_files(const ToolRun& run, const MediaJob& job) {
    // Filled across the whole selection. The first failure returns its error alone, and outputs
    // kept for earlier files are not touched here.
    std::vector<std::filesystem::path> outputs;
    for (const auto& file : run.files) {
        auto output = reserve_tool_output(file, run.options, job.tag,
                                          container_for(file, job.container), output_mode(file));
        if (!output)
            return item_result_failed_str(output.error());
        // Declared inside the loop so that each pass owns one reservation, and leaving before
        // keep() gives up just that one.
        ReservedOutput reserved = std::move(*output);
        const auto ran = run_media_tool(file, reserved, job.operation, job.trim, job.speed,
                                        run.options.preserve_metadata);
        if (!ran)
            return item_result_failed_str(ran.error());
        // Called only once the tool has succeeded, because from here on the output stays when
        // `reserved` goes out of scope.
        auto kept = reserved.keep();
        if (!kept)
            return item_result_failed_str(kept.error());
        outputs.push_back(std::move(*kept));
    }
    return item_result_with_outputs(count_sentence("Processed {} file{}.", outputs.size()),
                                    outputs);
}

// The times of the snapshots tool: comma-separated, pieces that are empty, unreadable or
// negative dropped silently, order and repeats kept.
std::vector<double> snapshot_times(const ToolRun& run) {
    // For example, "2, 0.5,,x,-3,2" gives 2, 0.5 and 2: the empty piece, "x" and "-3" drop out.
    std::vector<double> times;
    const auto text = value_at(run, 0);
    if (!text)
        return times;
    size_t start = 0;
    while (start <= text->size()) {
        // With no comma left, find gives npos, which min cuts to the text's length. The last piece
        // then ends there and start becomes length + 1, which ends the loop.
        const size_t comma = std::min(text->find(',', start), text->size());
        const std::string_view piece = trim_unicode(text->substr(start, comma - start));
        start = comma + 1;
        if (piece.empty())
            continue;
        const auto time = parse_f64_value(piece);
        if (time && *time >= 0)  // NaN fails the comparison too
            times.push_back(*time);
    }
    return times;
}

// Gives the size in units of 1024 bytes, padded to eight characters before the unit: 1536 bytes
// read as "1.5 KB" with five leading blanks. A size that cannot be read gives an empty text, not
// an error.
std::string size_text(const std::filesystem::path& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    if (ec)
        return "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%8.1f KB", static_cast<double>(bytes) / 1024.0);
    return buffer;
}

// The extension alone picks the branch, PDF first, then images, then plain size for the rest. A
// PDF whose pages cannot be counted gives an empty text, so metadata_tool still lists its name.
std::string details_info(const std::filesystem::path& file) {
    const std::string extension = lowercase_extension(file);
    if (extension == "pdf") {
        const auto pages = pdf_page_count(file);
        return pages ? std::to_string(*pages) + " page(s)" : "";
    }
    if (image_extensions().contains(extension))
        return describe_image(file);
    return size_text(file);
}

}  // namespace

// Takes the same times from every file. No reservation is made here: capture_video_snapshots gets
// the output folder and returns the paths, which are gathered in selection order.
ItemResult snapshots_tool(const ToolRun& run) {
    const auto times = snapshot_times(run);
    // Pieces are dropped silently one by one, so an error appears only when no usable time is
    // left, before any video is touched.
    if (times.empty())
        return item_result_failed_str("Enter comma-separated times in seconds.");
    std::vector<std::filesystem::path> outputs;
    for (const auto& file : run.files) {
        auto written = capture_video_snapshots(
            file, times, resolve_output_dir(run.options.output_directory, file));
        if (!written)
            return item_result_failed_str(written.error());
        outputs.insert(outputs.end(), written->begin(), written->end());
    }
    return item_result_with_outputs(count_sentence("Captured {} snapshots.", outputs.size()),
                                    outputs);
}

ItemResult trim_media_tool(const ToolRun& run) {
    const auto start = float_value(run, 0);
    const auto end = float_value(run, 1);
    // Written as a negated "in range" test because NaN makes every comparison false: "nan" fails
    // here, while a test for "out of range" would let it through. Equal times, such as 5 and 5,
    // fail too.
    if (!start || !end || !(*start >= 0 && *start < *end))
        return item_result_failed_str("Enter a start and end time in seconds.");
    return process_media_files(run, {"trim", "-trimmed", "", TrimRange{*start, *end}, {}});
}

ItemResult mute_video_tool(const ToolRun& run) {
    return process_media_files(run, {"muteVideo", "-muted", "mp4", {}, {}});
}

ItemResult video_speed_tool(const ToolRun& run) {
    const auto speed = float_value(run, 0);
    // Both bounds are allowed, so 0.25 and 4 pass. The negated form also turns NaN away.
    if (!speed || !(*speed >= 0.25 && *speed <= 4.0))
        return item_result_failed_str("Enter a speed multiplier from 0.25 to 4.");
    return process_media_files(run, {"videoSpeed", "-speed", "mp4", {}, *speed});
}

ItemResult extract_audio_tool(const ToolRun& run) {
    return process_media_files(run, {"extractAudio", "-audio", "m4a", {}, {}});
}

// The empty container lets container_for choose by source, so a mixed selection of video and audio
// can give both mp4 and m4a files.
ItemResult compress_media_tool(const ToolRun& run) {
    return process_media_files(run, {"compressMedia", "-compressed", "", {}, {}});
}

ItemResult audio_channels_tool(const ToolRun& run) {
    const auto text = value_at(run, 0);
    // Whole numbers only: "+2" is read as 2, but "1.0" is refused.
    const auto channels = text ? parse_u32_value(*text) : std::nullopt;
    // An empty optional equals no number, so missing or unreadable text falls through both tests
    // to the message below.
    if (channels == 1u)
        return process_media_files(run, {"channels1", "-mono", "m4a", {}, {}});
    if (channels == 2u)
        return process_media_files(run, {"channels2", "-stereo", "m4a", {}, {}});
    return item_result_failed_str("Choose 1 for mono or 2 for stereo.");
}

ItemResult normalize_audio_tool(const ToolRun& run) {
    return process_media_files(run, {"normalizeAudio", "-normalized", "m4a", {}, {}});
}

ItemResult metadata_tool(const ToolRun& run) {
    std::string text;
    for (size_t i = 0; i < run.files.size(); ++i) {
        if (i > 0)
            text += "\n\n";
        // Details swallows every error but one: a file that needs more memory than there is
        // fails the tool with its name, as it does in every other tool.
        const auto info = within_memory(
            run.files[i], [&]() -> Result<std::string> { return details_info(run.files[i]); });
        if (!info)
            return item_result_failed_str(info.error());
        // File names on Linux are plain bytes and need not be valid UTF-8, hence the lossy
        // conversion before the name joins the result text.
        text += lossy_utf8(final_component(run.files[i])) + "\n" + *info;
    }
    return item_result_text("Details", std::move(text));
}

}  // namespace orbel
