// The collage: every image scaled into an equal cell of a grid on white, 16 pixels apart.
//
// Nothing is decoded here: every picture is streamed from its file into its cell while the saver
// writes the canvas from top to bottom, so memory stays a few rows of each picture whatever
// their size (the cell is as large as the largest picture, so a picture is kept or enlarged,
// never reduced).
#include <algorithm>
#include <cmath>

#include "engine/image/images.hpp"
#include "engine/image/ops.hpp"

namespace orbel {
namespace {

constexpr int kGap = 16;  // both the margin and the gap between cells

int columns_for(size_t count) {
    int columns = 1;
    while (static_cast<size_t>(columns) * static_cast<size_t>(columns) < count)
        ++columns;
    return columns;
}

// The largest size that fits the cell with the image's aspect ratio kept.
Image fit_into_cell(const Image& image, int cell_width, int cell_height) {
    if (image.width() == cell_width && image.height() == cell_height)
        return image;
    const double scale = std::min(static_cast<double>(cell_width) / image.width(),
                                  static_cast<double>(cell_height) / image.height());
    const auto side = [scale](int length) {
        return std::max(1, static_cast<int>(std::round(length * scale)));
    };
    return image_ops::resample_exact(image, side(image.width()), side(image.height()));
}

}  // namespace

Result<Image> combine_images(const std::vector<std::filesystem::path>& paths) {
    std::vector<Image> images;
    for (const auto& path : paths) {
        auto image = load_image_streaming(path);
        if (!image)
            return image.failure();
        images.push_back(std::move(*image));
    }
    if (images.empty())
        return fail("Nothing to combine.");

    const int columns = columns_for(images.size());
    const int rows = static_cast<int>((images.size() + columns - 1) / columns);
    int cell_width = 0;
    int cell_height = 0;
    for (const auto& image : images) {
        cell_width = std::max(cell_width, image.width());
        cell_height = std::max(cell_height, image.height());
    }

    try {
        Image canvas =
            Image::black(columns * (cell_width + kGap) + kGap, rows * (cell_height + kGap) + kGap,
                         Image::option()->set("bands", 3)) +
            255;
        canvas = canvas.cast(VIPS_FORMAT_UCHAR)
                     .copy(Image::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        for (size_t i = 0; i < images.size(); ++i) {
            const Image cell = image_ops::to_rgb8_dropping_alpha(
                fit_into_cell(images[i], cell_width, cell_height));
            const int column = static_cast<int>(i) % columns;
            const int row = static_cast<int>(i) / columns;
            const int x = column * (cell_width + kGap) + (cell_width - cell.width()) / 2 + kGap;
            const int y = row * (cell_height + kGap) + (cell_height - cell.height()) / 2 + kGap;
            canvas = canvas.insert(cell, x, y);
        }
        return canvas;
    } catch (const vips::VError& error) {
        return fail("Could not combine the images: " + image_library_error(error));
    }
}

}  // namespace orbel
