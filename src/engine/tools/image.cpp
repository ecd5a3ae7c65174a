// The image tools: compress, strip metadata, crop, resize, rotate and collage.
#include <array>
#include <functional>
#include <limits>
#include <optional>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/images.hpp"
#include "engine/tools/recipes.hpp"
#include "engine/tools/values.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// Upper bound for the compress tool: a chosen quality of 0.9 is lowered to 0.65, while 0.5 stays
// 0.5.
constexpr double kCompressQualityCap = 0.65;

// What a per-file image tool does between loading and saving.
struct ImageStep {
    // Checks and changes the loaded image; a failure ends the tool before anything is reserved.
    std::function<Result<Image>(const fs::path& file, const Image& image)> prepare;
    // Asked twice for each file, before loading and when naming the output, so it must give the
    // same answer both times.
    std::function<std::string(const fs::path& file)> extension;
    double quality;
};

// libvips reports errors by throwing, while the callers here test a Result, so a VError from the
// step is turned into a read failure for this file. libvips evaluates lazily, so damaged pixel
// data may not show up until the image is saved.
Result<Image> prepare(const ImageStep& step, const fs::path& file, const Image& image) {
    try {
        return step.prepare(file, image);
    } catch (const vips::VError& error) {
        return image_read_failure(file, error);
    }
}

// Load, prepare, reserve and save one file; a reserved file whose saving failed is taken back.
Result<fs::path> process_image(const ToolRun& run, const ImageStep& step, const fs::path& file) {
    const auto image = load_image(file, copies_held_for_output(step.extension(file)));
    if (!image)
        return image.failure();
    const auto prepared = prepare(step, file, *image);
    if (!prepared)
        return prepared.failure();
    auto reserved =
        reserve_tool_output(file, run.options, "", step.extension(file), output_mode(file));
    if (!reserved)
        return reserved.failure();
    // From here the reservation belongs to this scope: returning without keep() is what gives the
    // reserved file up.
    ReservedOutput output = std::move(*reserved);
    if (const auto saved = save_image(*prepared, output, step.quality); !saved)
        return saved.failure();
    return output.keep();
}

// Each file in order; the first failure ends the tool.
ItemResult process_images(const ToolRun& run, const ImageStep& step, std::string_view summary) {
    // Outputs written before a failing file have already been kept and are not removed here; the
    // failed result carries only the error.
    std::vector<fs::path> outputs;
    for (const auto& file : run.files) {
        const auto written = within_memory(file, [&] { return process_image(run, step, file); });
        if (!written)
            return item_result_failed_str(written.error());
        outputs.push_back(*written);
    }
    return item_result_with_outputs(count_sentence(summary, outputs.size()), outputs);
}

// The step for tools whose whole effect comes from writing the image again.
Result<Image> unchanged(const fs::path&, const Image& image) {
    return image;
}

// "scan" without an extension is written as png; otherwise the output takes the source's extension
// in lower case.
std::string own_extension_or_png(const fs::path& file) {
    const std::string extension = lowercase_extension(file);
    return extension.empty() ? "png" : extension;
}

// In pixels from the top-left corner. The order of the members matches the order of the labels in
// the crop prompt.
struct CropRect {
    uint32_t left, top, width, height;
};

// Needs exactly four values, each a whole number that fits 32 bits; a negative one is refused by
// the parser. Zero sizes pass here and are turned down by fits_inside.
std::optional<CropRect> read_crop_values(const std::vector<std::string>& values) {
    if (values.size() != 4)
        return std::nullopt;
    std::array<uint32_t, 4> numbers{};
    for (size_t i = 0; i < 4; ++i) {
        const auto number = parse_u32_value(values[i]);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return CropRect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The sums are made in 64 bits because left 4294967295 plus width 2 would wrap to 1 in 32 bits and
// seem to fit. Touching the edge is allowed: in an image 400 wide, left 100 with width 300 fits
// and left 101 does not.
bool fits_inside(const CropRect& rect, const Image& image) {
    const uint64_t right = uint64_t{rect.left} + rect.width;
    const uint64_t bottom = uint64_t{rect.top} + rect.height;
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
    return rect.width != 0 && rect.height != 0 && right <= limit && bottom <= limit &&
           right <= static_cast<uint64_t>(image.width()) &&
           bottom <= static_cast<uint64_t>(image.height());
}

}  // namespace

// Writes JPEG whatever the source format is, at the full pixel size, so any saving comes from the
// encoding alone.
ItemResult compress_image_tool(const ToolRun& run) {
    const double quality =
        run.options.quality < kCompressQualityCap ? run.options.quality : kCompressQualityCap;
    const ImageStep step{unchanged, [](const fs::path&) { return std::string("jpg"); }, quality};
    return process_images(run, step, "Compressed {} image{}.");
}

ItemResult strip_metadata_tool(const ToolRun& run) {
    // Only the decoded pixels are written again; nothing else of the source is copied.
    const ImageStep step{unchanged, own_extension_or_png, run.options.quality};
    return process_images(run, step, "Removed metadata from {} image{}.");
}

// The rectangle is read once, before any file is opened, but its fit is checked against each image
// as its turn comes.
ItemResult crop_image_tool(const ToolRun& run) {
    const auto rect = read_crop_values(run.values);
    if (!rect)
        return item_result_failed_str("Enter left, top, width, and height in pixels.");
    const ImageStep step{
        [rect = *rect](const fs::path& file, const Image& image) -> Result<Image> {
            if (!fits_inside(rect, image))
                return fail(lossy_utf8(final_component(file)) +
                            ": The crop rectangle must fit inside every image.");
            // The casts to int lose nothing: fits_inside has bounded both far edges by the image's
            // own int dimensions.
            return image.extract_area(static_cast<int>(rect.left), static_cast<int>(rect.top),
                                      static_cast<int>(rect.width), static_cast<int>(rect.height));
        },
        [](const fs::path&) { return std::string("png"); },
        run.options.quality,
    };
    return process_images(run, step, "Cropped {} image{}.");
}

ItemResult resize_tool(const ToolRun& run) {
    // The empty test must come first, since front() on an empty vector is undefined. A missing
    // value, a non-number and zero all lead to the same message.
    const auto longest = run.values.empty() ? std::nullopt : parse_u32_value(run.values.front());
    if (!longest || *longest == 0)
        return item_result_failed_str("Enter a maximum dimension in pixels.");
    return resize_images(run.files, *longest, run.options.output_directory);
}

// The angle is fixed, so no typed values are read.
ItemResult rotate_tool(const ToolRun& run) {
    return rotate_images(run.files, 90, run.options.output_directory);
}

// Combining comes before reserving, so pictures that cannot be combined leave no output behind.
// The file list must not be empty when front() is read below.
ItemResult collage_tool(const ToolRun& run) {
    const auto collage = combine_images(run.files);
    if (!collage)
        return item_result_failed_str(collage.error());
    // The first file decides the output folder, while the mode is worked out from all the files.
    auto reserved =
        create_unique_output(resolve_output_dir(run.options.output_directory, run.files.front()),
                             "Collage", "", "png", output_mode(run.files));
    if (!reserved)
        return item_result_failed_str(reserved.error());
    ReservedOutput output = std::move(*reserved);
    // The pictures are decoded while the collage is written: damage in one shows up here.
    const auto saved = within_memory(output.path(), [&] {
        return save_streamed_image(*collage, run.files, output, run.options.quality);
    });
    if (!saved)
        return item_result_failed_str(saved.error());
    // Reached only after a successful save; the earlier return leaves the reservation unkept.
    auto kept = output.keep();
    if (!kept)
        return item_result_failed_str(kept.error());
    return item_result_with_outputs_str("Created a collage.", {std::move(*kept)});
}

}  // namespace orbel
