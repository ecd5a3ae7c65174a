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
#include "engine/files/output_names.hpp"
#include "engine/image/budget.hpp"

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
// Whether the library's text tells of an allocation that failed (libvips', libjpeg's and libpng's
// wordings): that is reported as a lack of memory, not as damage.
bool tells_of_exhausted_memory(std::string_view library_text);
// "Could not read {path}: {the library's text}", or the out-of-memory sentence naming `path`.
Failure image_read_failure(const std::filesystem::path& path, const vips::VError& error);

// Every load below reads the header first and refuses, before decoding a pixel, an image that
// breaks the size rules of engine/image/budget.hpp: the budget where it is decoded whole, and
// plausibility everywhere.

// Decodes the whole file into memory; a damaged file fails here. `held_copies`: copies of the
// picture the caller's work holds at its peak (image_copies in engine/image/budget.hpp).
Result<Image> load_image(const std::filesystem::path& path,
                         uint64_t held_copies = image_copies::picture);
// Copies of a picture held whole while it is saved as `extension`: the AV1 encoder holds its own.
uint64_t copies_held_for_output(const std::string& extension);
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
// As load_image, for one pass from top to bottom (convert, resize, collage): the file is decoded
// while the output is written, so memory stays small whatever the picture's size; damage in the
// pixel data shows up as the saving step's failure.
Result<Image> load_image_streaming(const std::filesystem::path& path);
// As load_image_streaming, for a picture about to be reduced to width × height: a JPEG is
// decoded at a half, a quarter or an eighth of its size where each side stays at least twice
// the size asked for, so the final Lanczos pass keeps its quality.
Result<Image> load_image_reduced(const std::filesystem::path& path, int width, int height);

// Writes `image` into the reserved output, in the format its name's extension gives, through the
// reserved file itself: the name is never opened again.
Status save_image(const Image& image, const ReservedOutput& output, double quality);
// Saves an image made from streamed `sources`. When saving fails because a source's pixel data
// is damaged, the failure names that source ("Could not read ...") rather than the output.
Status save_streamed_image(const Image& image, const std::vector<std::filesystem::path>& sources,
                           const ReservedOutput& output, double quality);
Image flatten_alpha(const Image& image);
// The collage streams its pictures from their files: it is read once, from top to bottom, by
// saving it (save_streamed_image, with the same paths as sources).
Result<Image> combine_images(const std::vector<std::filesystem::path>& paths);
std::string describe_image(const std::filesystem::path& path);
ItemResult resize_images(const std::vector<std::filesystem::path>& files, uint32_t longest_side,
                         const std::optional<std::filesystem::path>& output_directory);
ItemResult rotate_images(const std::vector<std::filesystem::path>& files, int32_t degrees,
                         const std::optional<std::filesystem::path>& output_directory);

}  // namespace orbel
