// The recipes of the PDF tools: check the values, reserve the output, hand the work to the PDF
// engine, word the result.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/pdf/build.hpp"
#include "engine/pdf/pages.hpp"
#include "engine/pdf/read.hpp"
#include "engine/text/documents.hpp"
#include "engine/tools/recipes.hpp"
#include "engine/tools/values.hpp"

namespace orbel {

namespace {

// Shared by the two page checks of organize_pdf_tool, so a missing value and an unreadable list
// are worded alike.
constexpr const char* kPageListMessage = "List every page number once, separated by commas.";

// Runs `work` on a reserved output named after the first source, which it writes through; on
// failure the output is taken back.
template <class Work>
ItemResult with_reserved_output(
    const std::vector<std::filesystem::path>& sources, const ConvertOptions& options,
    std::string_view tag, Work work,
    const std::function<std::string(const std::filesystem::path&)>& success) {
    // Needs at least one source, since front() of an empty vector is undefined; the callers check
    // this first. The first source sets the folder and name, but the permission bits come from all
    // the sources.
    auto output = reserve_tool_output(sources.front(), options, tag, "pdf", output_mode(sources));
    if (!output)
        return item_result_failed_str(output.error());
    // Owned by this function while `work` only borrows it, so an early return or an exception from
    // `work` ends the reservation.
    ReservedOutput reserved = std::move(*output);
    if (auto done = work(reserved); !done)
        return item_result_failed_str(done.error());
    auto kept = reserved.keep();
    if (!kept)
        return item_result_failed_str(kept.error());
    // The wording is made after keep(), from the path that was really kept, so a message can name
    // the actual file.
    return item_result_with_outputs(success(*kept), {*kept});
}

// The page numbers typed for Organize: pieces split at commas and blanks, each a whole number.
std::optional<std::vector<uint32_t>> parse_page_list(std::string_view text) {
    // For example, "3, 1 2" gives 3, 1, 2 in that order. Repeats and the page range are not
    // checked here.
    std::vector<uint32_t> pages;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find_first_of(", ", start);
        const auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        // A comma followed by a blank leaves an empty piece between them, which is skipped and not
        // taken for a bad number.
        if (!piece.empty()) {
            // One bad piece refuses the whole list, unlike snapshot_times, which drops it: "1,x,3"
            // gives nothing, not pages 1 and 3.
            const auto number = parse_u32_value(piece);
            if (!number)
                return std::nullopt;
            pages.push_back(*number);
        }
        // The last piece has no separator after it. Without this break, end + 1 would wrap from
        // npos to 0 and the scan would start over.
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Text made only of commas and blanks gets here without a number and counts as unreadable.
    if (pages.empty())
        return std::nullopt;
    return pages;
}

}  // namespace

// The empty check also guards with_reserved_output, which reads the first file without looking.
ItemResult images_pdf_tool(const ToolRun& run) {
    if (run.files.empty())
        return item_result_failed_str("Nothing selected.");
    return with_reserved_output(
        run.files, run.options, "-pdf",
        [&](const ReservedOutput& output) { return images_to_pdf(run.files, output); },
        [](const std::filesystem::path& output) {
            return "Created " + lossy_utf8(final_component(output)) + ".";
        });
}

// The files go to merge_pdfs in selection order, and the first one gives the output its name.
ItemResult merge_pdf_tool(const ToolRun& run) {
    if (run.files.empty())
        return item_result_failed_str("Nothing selected.");
    return with_reserved_output(
        run.files, run.options, "-merged",
        [&](const ReservedOutput& output) { return merge_pdfs(run.files, output); },
        [](const std::filesystem::path&) { return std::string("Merged the PDFs."); });
}

// Reserves nothing itself: split_pdf gets the output folder and returns the paths it made. These
// are gathered over all files, so the count in the message is the total, not a count per source.
ItemResult split_pdf_tool(const ToolRun& run) {
    std::vector<std::filesystem::path> outputs;
    for (const auto& file : run.files) {
        // Wrapped per file, so that running out of memory is reported with the name of the PDF
        // being split.
        auto pages = within_memory(file, [&] {
            return split_pdf(file, resolve_output_dir(run.options.output_directory, file));
        });
        if (!pages)
            return item_result_failed_str(pages.error());
        outputs.insert(outputs.end(), pages->begin(), pages->end());
    }
    return item_result_with_outputs("Split into " + std::to_string(outputs.size()) + " PDFs.",
                                    outputs);
}

ItemResult pdf_text_tool(const ToolRun& run) {
    std::vector<std::filesystem::path> outputs;
    for (const auto& file : run.files) {
        // The text is read before a name is reserved, so an unreadable PDF leaves no file.
        auto text = within_memory(file, [&] { return pdf_to_text(file); });
        if (!text)
            return item_result_failed_str(text.error());
        // Each PDF gets its own text file, with permission bits taken from that PDF alone.
        auto output = reserve_tool_output(file, run.options, "-text", "txt", output_mode(file));
        if (!output)
            return item_result_failed_str(output.error());
        ReservedOutput reserved = std::move(*output);
        if (auto written = write_text_output(*text, reserved); !written)
            return item_result_failed_str(written.error());
        // Kept only after the text is written; a failed write returns above while the reservation
        // is still held.
        auto kept = reserved.keep();
        if (!kept)
            return item_result_failed_str(kept.error());
        outputs.push_back(std::move(*kept));
    }
    return item_result_with_outputs(count_sentence("Extracted text from {} PDF{}.", outputs.size()),
                                    outputs);
}

// The cheap checks all come before with_reserved_output, so a wrong value never creates an output
// file.
ItemResult organize_pdf_tool(const ToolRun& run) {
    if (run.files.empty())
        return item_result_failed_str("Nothing selected.");
    if (run.files.size() > 1)
        return item_result_failed_str("Organize works on one PDF at a time.");
    if (run.values.empty())
        return item_result_failed_str(kPageListMessage);
    const auto pages = parse_page_list(run.values[0]);
    // A missing or unreadable rotation counts as 0, so "abc" leaves the pages unturned. A readable
    // number is kept as it is, and "-90" is then refused by the check below.
    const int64_t rotation = run.values.size() > 1 ? parse_i64_value(run.values[1]).value_or(0) : 0;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return item_result_failed_str("Rotation must be 0, 90, 180, or 270.");
    // Tested after the rotation, so when both values are wrong the rotation message is the one
    // shown. Past this point `*pages` may be read.
    if (!pages)
        return item_result_failed_str(kPageListMessage);
    // The braces build a one-element vector that lives until the call returns, long enough for the
    // reference the helper takes.
    return with_reserved_output(
        {run.files.front()}, run.options, "-organized",
        [&](const ReservedOutput& output) {
            return within_memory(run.files.front(), [&] {
                // The narrowing cast loses nothing, as only 0, 90, 180 and 270 get this far.
                return organize_pdf(run.files.front(), *pages, static_cast<int32_t>(rotation),
                                    output);
            });
        },
        [](const std::filesystem::path&) { return std::string("Reorganized the PDF."); });
}

}  // namespace orbel
