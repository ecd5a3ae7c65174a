#pragma once
// How large an image the program agrees to decode. A header of a few bytes can promise billions
// of pixels; decoding it would fail an allocation deep inside a codec (some abort the process
// there) or swell the process to many gigabytes. The size is checked on the header, before any
// pixel is decoded.

#include <cstdint>
#include <string>

#include "domain/result.hpp"

namespace orbel {

// Bytes that one decoded image may take: the smallest of
// - 2^31 − 1: Leptonica (under Tesseract) refuses a picture of 2^31 bytes or more, and many
//   codecs count bytes in 32-bit signed integers;
// - an eighth of physical memory: a step holds its image several times over (decoded, converted,
//   encoded; Tesseract keeps copies of its own), and runs may overlap;
// - a quarter of the process's address-space limit, when one is set, for the same reason.
// Builds may lower it further with ORBEL_IMAGE_BUDGET_BYTES (the fuzz targets do).
uint64_t decoded_image_budget();

// Bytes a width × height image takes in memory: four bytes a pixel (RGBA, the layout the codecs
// and the tools work in) or the image's own layout when that is larger (16-bit, float).
uint64_t decoded_image_bytes(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// Nothing when an image of this size fits the budget; otherwise the reason, for a sentence that
// names the file: "the image is 65535 × 65535 pixels, more than Orbel can hold in memory.".
Status check_decoded_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// The same, and a large image must also come from enough bytes to hold it. Some decoders give a
// blank canvas for data that is missing instead of failing, so a header of a few hundred bytes
// that claims a gigabyte of pixels would cost that gigabyte and seconds of work. Past 256 MiB
// decoded, an image may take at most 2^20 times its file's size: deflate stays under about 1,000
// to 1, and even a blank fax-coded scan of 20,000 lines stays under this.
// "the image claims 16383 × 16383 pixels, far more than its 246 bytes can hold."
Status check_decoded_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                                uint64_t source_bytes);

}  // namespace orbel
