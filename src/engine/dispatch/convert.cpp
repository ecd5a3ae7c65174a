/*
 * Turns the selected files into outputs of one target format and reports a single result for the
 * whole run. An archive target takes the selection as a whole; other targets go file by file
 * through convert_one, which sends a PDF with an image target to the page renderer and gives other
 * pairs one output written by the route that fits. Each output is reserved under a free name,
 * written, and then kept, and one that is not kept is taken back. The first file that fails ends
 * the run with its message.
 */
#include "engine/dispatch/convert.hpp"

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/archive/archive.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/images.hpp"
#include "engine/media/media.hpp"
#include "engine/pdf/build.hpp"
#include "engine/pdf/read.hpp"
#include "engine/text/documents.hpp"
#include "engine/text/subtitles.hpp"
#include "engine/text/tables.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPageWidth = 1600;  // PDF pages rendered for image targets

// The whole selection becomes one archive; a failed archive is removed again.
ItemResult convert_to_archive(const std::vector<fs::path>& files, const FileFormat& target,
                              const ConvertOptions& options) {
    // The first file decides the folder, and for a selection of one also the name, so `files` must
    // not be empty; convert_files checks that.
    const fs::path folder = resolve_output_dir(options.output_directory, files.front());
    const std::string stem = files.size() == 1 ? derive_output_stem(files.front()) : "Archive";
    auto reserved = create_unique_output(folder, stem, "", target.id, output_mode(files));
    if (!reserved)
        return item_result_failed_str(reserved.error());
    ReservedOutput archive = std::move(*reserved);
    const fs::path& path = archive.path();
    try {
        if (const auto written = create_archive(files, path, archive.descriptor(), target.id);
            !written)
            return item_result_failed_str(written.error());
    } catch (const std::bad_alloc&) {
        // Caught here because within_memory wraps only the file-by-file route. With several files
        // the message names the archive, since the exception does not tell which source was being
        // added.
        return item_result_failed(not_enough_memory(files.size() == 1 ? files.front() : path));
    }
    auto kept = archive.keep();
    if (!kept)
        return item_result_failed_str(kept.error());
    return item_result_with_outputs("Created " + path_to_text(path.filename()) + ".",
                                    {std::move(*kept)});
}

// Every page of a PDF as its own image, saved as it is rendered to keep memory at one page. A
// failure of any step takes back every page of this PDF written so far: a PDF that cannot be
// turned into images yields none.
Status render_pages(const fs::path& file, const FileFormat& target, const ConvertOptions& options,
                    const fs::path& folder, const std::string& stem,
                    std::vector<fs::path>& outputs) {
    // Holds the finished pages until the whole PDF is done. If any step fails, release is not
    // reached and the pages are taken back with this object.
    KeptOutputs pages;
    auto rendered =
        render_pdf_pages(file, kPageWidth, [&](size_t index, const Image& page) -> Status {
            // Adds one to the index, so index 0 is named "-page-1".
            const std::string tag = "-page-" + std::to_string(index + 1);
            // Reserved inside the callback, once the page is rendered, so a page that fails to
            // render leaves no output of its own to take back.
            auto reserved = create_unique_output(folder, stem, tag, target.id, output_mode(file));
            if (!reserved)
                return reserved.failure();
            ReservedOutput output = std::move(*reserved);
            if (const auto saved = save_image(page, output, options.quality); !saved)
                return saved;
            return pages.keep(output);
        });
    // Pages join the caller's list only when the whole PDF succeeded, so `outputs` never names a
    // page that was taken back.
    if (rendered) {
        auto kept = pages.release();
        outputs.insert(outputs.end(), kept.begin(), kept.end());
    }
    return rendered;
}

Status write_image(const fs::path& file, const ReservedOutput& output, double quality) {
    auto image = load_image_streaming(file);
    if (!image)
        return image.failure();
    return save_streamed_image(*image, {file}, output, quality);
}

Status write_document(const fs::path& file, const std::string& ext, const FileFormat& target,
                      const ReservedOutput& output) {
    // Comes before any text is read: for a PDF target the source is handled as an image and
    // becomes a list of one.
    if (target.id == "pdf")
        return images_to_pdf({file}, output);
    // Checked before reading, so an unsupported target fails without loading the source. It also
    // lets the last line of this function take html as the one target left.
    if (target.id != "txt" && target.id != "rtf" && target.id != "html")
        return fail("Unsupported document output: " + target.id);
    const auto text = read_source_text(file, ext);
    if (!text)
        return text.failure();
    if (target.id == "txt")
        return write_text_output(*text, output);
    if (target.id == "rtf")
        return text_to_rtf(*text, output);
    return text_to_html(*text, output);
}

Status write_table(const fs::path& file, const std::string& ext, const FileFormat& target,
                   const ReservedOutput& output) {
    const auto text = read_document_text(file);
    if (!text)
        return text.failure();
    // The first delimiter is the source's, the second the target's, and anything but tsv counts as
    // comma-separated: csv to tsv reads ',' and writes a tab.
    return convert_delimited(*text, ext == "tsv" ? '\t' : ',', target.id == "tsv" ? '\t' : ',',
                             output);
}

// The route that writes one reserved output, chosen by the source's extension and the target.
Status write_output(const fs::path& file, const std::string& ext, const FileFormat& target,
                    const ConvertOptions& options, const ReservedOutput& output) {
    // The source is looked at before the target family, so a video with an image target goes to
    // convert_media and not to write_image, which loads its source as an image.
    if (audio_extensions().contains(ext) || video_extensions().contains(ext))
        return convert_media(file, output, options.quality, options.preserve_metadata);
    switch (target.family) {
        case FileFamily::image:
            return write_image(file, output, options.quality);
        case FileFamily::document:
            return write_document(file, ext, target, output);
        case FileFamily::subtitle:
            return convert_subtitles(file, output);
        case FileFamily::spreadsheet:
            return write_table(file, ext, target, output);
        case FileFamily::audio:
        case FileFamily::video:
            return convert_media(file, output, options.quality, options.preserve_metadata);
        // convert_files takes archive targets before this route, so one that arrives here ends in
        // the failure below.
        case FileFamily::archive:
            break;
    }
    return fail("Unsupported conversion target: " + target.id);
}

Status convert_one(const fs::path& file, const FileFormat& target, const ConvertOptions& options,
                   std::vector<fs::path>& outputs) {
    if (!can_convert(file, target))
        return fail(lossy_utf8(final_component(file)) + " cannot be converted to " + target.title +
                    ".");
    const fs::path folder = resolve_output_dir(options.output_directory, file);
    const std::string stem = derive_output_stem(file);
    const std::string ext = lowercase_extension(file);
    // Branches off before the single reservation below, because a PDF gives one output per page:
    // three pages become "-page-1" to "-page-3" after the stem.
    if (ext == "pdf" && target.family == FileFamily::image)
        return render_pages(file, target, options, folder, stem, outputs);
    auto reserved = create_unique_output(folder, stem, "", target.id, output_mode(file));
    if (!reserved)
        return reserved.failure();
    // A failed write takes its reserved output back: an empty or cut-off file beside the source
    // would look like a result, and the next try would be named around it.
    ReservedOutput output = std::move(*reserved);
    if (const auto written = write_output(file, ext, target, options, output); !written)
        return written;
    // Keeping comes after the write has succeeded, and the path is listed only once keeping has
    // worked too.
    auto kept = output.keep();
    if (!kept)
        return kept.failure();
    outputs.push_back(std::move(*kept));
    return {};
}

}  // namespace

ItemResult convert_files(const std::vector<fs::path>& files, const FileFormat& target,
                         const ConvertOptions& options) {
    if (files.empty())
        return item_result_failed_str("Nothing selected.");
    // Every file is opened before any output is reserved, and read only through what was opened.
    const HeldSources sources(files);
    // Stands after the sources are held, so that the archive route also works on files opened up
    // front.
    if (target.family == FileFamily::archive)
        return convert_to_archive(files, target, options);
    std::vector<fs::path> outputs;
    for (const auto& file : files) {
        // Wrapped for each file on its own, so that running out of memory becomes a failure tied
        // to `file` instead of an exception leaving the run.
        const auto converted =
            within_memory(file, [&] { return convert_one(file, target, options, outputs); });
        if (!converted)
            return item_result_failed_str(converted.error());
    }
    // Counts outputs, not sources: a three-page PDF and one photo turned into images make 4.
    return item_result_with_outputs(count_sentence("Converted {} item{}.", outputs.size()),
                                    outputs);
}

// The comparison is exact, so `extension` must be lowercase and without a dot; write_document
// passes on what lowercase_extension gave. An extension not listed here is read as document text.
Result<std::string> read_source_text(const fs::path& file, std::string_view extension) {
    if (extension == "pdf")
        return pdf_to_text(file);
    if (extension == "srt" || extension == "vtt")
        return subtitle_text(file);
    return read_document_text(file);
}

}  // namespace orbel
