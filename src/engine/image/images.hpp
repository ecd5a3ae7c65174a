#pragma once
// The image engine over libvips: decoding by extension, encoding by output extension, and the
// resize, rotate, collage and description operations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "domain/item_result.hpp"
#include "domain/result.hpp"

namespace orbel {

using Image = vips::VImage;

// Starts the image library once per process. The functions below call it themselves; code that
// builds an Image directly (from memory, say) calls it first.
void ensure_image_library();

// The image library's error text on one line. It is taken out of the library's error buffer,
// which would otherwise keep it and put it before the text of every later failure.
std::string image_library_error(const vips::VError& error);
// Empties that buffer where a failure is handled without showing its text.
void discard_image_library_error();

// Every load below reads the header first and refuses, before decoding a pixel, an image larger
// than decoded_image_budget() (engine/image/budget.hpp).

// Decodes the whole file into memory; a damaged file fails here.
Result<Image> load_image(const std::filesystem::path& path);
// What the file's header states, read with the decoder its extension names; no pixel is decoded
// and no size is refused.
struct ImageHeader {
    int width = 0;
    int height = 0;
    bool within_budget = false;  // whether load_image would go on to decode it
};
Result<ImageHeader> read_image_header(const std::filesystem::path& path);
// Decodes whole, as load_image, an image held in memory with the decoder that `extension` names.
Result<Image> load_image_from_memory(std::string_view bytes, std::string_view extension);
// As load_image, for one pass from top to bottom (convert, resize, save): the file is decoded
// while the output is written, so memory stays small; damage in the pixel data shows up as the
// saving step's failure.
Result<Image> load_image_streaming(const std::filesystem::path& path);
Status save_image(const Image& image, const std::filesystem::path& path, double quality);
// Saves an image loaded by load_image_streaming. When saving fails because the source's pixel
// data is damaged, the failure names the source ("Could not read ...") rather than the output.
Status save_streamed_image(const Image& image, const std::filesystem::path& source,
                           const std::filesystem::path& path, double quality);
Image flatten_alpha(const Image& image);
Result<Image> combine_images(const std::vector<std::filesystem::path>& paths);
std::string describe_image(const std::filesystem::path& path);
ItemResult resize_images(const std::vector<std::filesystem::path>& files, uint32_t longest_side,
                         const std::optional<std::filesystem::path>& output_directory);
ItemResult rotate_images(const std::vector<std::filesystem::path>& files, int32_t degrees,
                         const std::optional<std::filesystem::path>& output_directory);

}  // namespace orbel
