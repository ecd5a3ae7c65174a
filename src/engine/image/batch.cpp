// The resize and rotate tools: every file in turn, each written as a new file.
#include <algorithm>
#include <cmath>
#include <functional>

#include "domain/catalogue.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/images.hpp"
#include "engine/image/ops.hpp"

namespace orbel {
namespace {

constexpr double kToolQuality = 0.9;

// A new side length: rounded, at least 1 pixel.
int scaled_side(int side, double scale) {
    const double scaled = std::round(static_cast<double>(side) * scale);
    return static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(VIPS_MAX_COORD)));
}

struct BatchStep {
    // Loads one file's picture and changes it; a failure ends the batch before anything is
    // reserved for that file.
    std::function<Result<Image>(const std::filesystem::path&)> make;
    std::function<std::string(const std::filesystem::path&)> extension;
};

Result<Image> make_picture(const BatchStep& step, const std::filesystem::path& file) {
    try {
        return step.make(file);
    } catch (const vips::VError& error) {
        return image_read_failure(file, error);
    }
}

// Loads, changes, reserves and saves one file.
Result<std::filesystem::path> run_step(const std::filesystem::path& file,
                                       const std::optional<std::filesystem::path>& output_directory,
                                       const BatchStep& step) {
    auto picture = make_picture(step, file);
    if (!picture)
        return picture.failure();
    auto reserved =
        create_unique_output(resolve_output_dir(output_directory, file), derive_output_stem(file),
                             "", step.extension(file), output_mode(file));
    if (!reserved)
        return reserved.failure();
    ReservedOutput output = std::move(*reserved);
    // A failure takes the reserved file back. A source whose pixel data turns out damaged while
    // streaming counts as unreadable, as if it had failed before the name was reserved.
    if (const auto saved = save_streamed_image(*picture, {file}, output, kToolQuality); !saved)
        return saved.failure();
    return output.keep();
}

// Each file in order; the first failure ends the batch.
ItemResult run_batch(const std::vector<std::filesystem::path>& files,
                     const std::optional<std::filesystem::path>& output_directory,
                     const BatchStep& step, std::string_view summary) {
    std::vector<std::filesystem::path> outputs;
    for (const auto& file : files) {
        const auto written =
            within_memory(file, [&] { return run_step(file, output_directory, step); });
        if (!written)
            return item_result_failed_str(written.error());
        outputs.push_back(*written);
    }
    return item_result_with_outputs(count_sentence(summary, outputs.size()), outputs);
}

// Streamed from the file, and a JPEG decoded at a fraction of its size where the reduction
// allows, so neither memory nor time grows with the source's size.
Result<Image> resized_picture(const std::filesystem::path& file, uint32_t longest_side) {
    auto source = load_image_streaming(file);
    if (!source)
        return source;
    const int longest = std::max(source->width(), source->height());
    if (longest == 0 || static_cast<uint32_t>(longest) == longest_side)
        return source;
    const double scale = static_cast<double>(longest_side) / longest;
    const int width = scaled_side(source->width(), scale);
    const int height = scaled_side(source->height(), scale);
    auto reduced = load_image_reduced(file, width, height);
    if (!reduced)
        return reduced;
    return image_ops::resample_exact(*reduced, width, height);
}

Result<Image> rotated_picture(const std::filesystem::path& file, int turn) {
    auto image = load_image(file, copies_held_for_output(lowercase_extension(file)));
    if (!image)
        return image;
    switch (turn) {
        case 90:
            return image->rot(VIPS_ANGLE_D90);
        case 180:
            return image->rot(VIPS_ANGLE_D180);
        case 270:
            return image->rot(VIPS_ANGLE_D270);
        default:
            return image;
    }
}

}  // namespace

ItemResult resize_images(const std::vector<std::filesystem::path>& files, uint32_t longest_side,
                         const std::optional<std::filesystem::path>& output_directory) {
    const BatchStep step{
        [longest_side](const std::filesystem::path& file) {
            return resized_picture(file, longest_side);
        },
        [](const std::filesystem::path&) { return std::string("png"); },
    };
    return run_batch(files, output_directory, step, "Resized {} image{}.");
}

ItemResult rotate_images(const std::vector<std::filesystem::path>& files, int32_t degrees,
                         const std::optional<std::filesystem::path>& output_directory) {
    const int turn = ((degrees % 360) + 360) % 360;
    const BatchStep step{
        [turn](const std::filesystem::path& file) { return rotated_picture(file, turn); },
        [](const std::filesystem::path& file) {
            const std::string extension = lowercase_extension(file);
            return extension.empty() ? std::string("png") : extension;
        },
    };
    return run_batch(files, output_directory, step, "Rotated {} image{}.");
}

}  // namespace orbel
