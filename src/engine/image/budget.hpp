#pragma once
// How large an image the program agrees to decode. A header of a few bytes can promise billions
// of pixels; decoding it would fail an allocation deep inside a codec (some abort the process
// there) or swell the process to many gigabytes. The size is checked on the header, before any
// pixel is decoded.
//
// Two rules, checked in this order:
// - the budget, only where a picture is decoded whole into memory (rotate and the other image
//   tools, recognition, QR reading, PDF building): the decoded picture must fit it;
// - plausibility, everywhere: a large picture must come from enough bytes to hold it. Some
//   decoders give a blank canvas for data that is missing instead of failing, so a header of a
//   few hundred bytes that claims a gigabyte of pixels would cost that gigabyte and seconds of
//   work. Past 256 MiB decoded, an image may take at most 2^20 times its file's size: deflate
//   stays under about 1,000 to 1, and even a blank fax-coded scan of 20,000 lines stays under
//   this.
// The budget counts what the work holds at its peak, in copies of the decoded picture: Tesseract
// and the QR reader keep copies of their own, and libheif decodes a HEIF or AVIF whole, also
// where the library would stream it.
// Other streamed work (convert, resize) holds a few rows at a time, so only the second rule
// applies there; the worker's address-space limit bounds what a decoder allocates on its own.

#include <cstdint>
#include <string>

#include "domain/result.hpp"

namespace orbel {

struct ImageSize {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytes_per_pixel = 4;
};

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
uint64_t decoded_image_bytes(const ImageSize& size);

// Copies of the decoded picture that work holds at its peak, measured with
// bench/whole_decode_memory on pictures of 4000² and 8000² pixels and rounded up.
namespace image_copies {
// The picture decoded whole; a tool encodes its output from it a few rows at a time (0.9).
inline constexpr uint64_t picture = 1;
// With the QR reader's grey copy and its detector's binarised one (1.5).
inline constexpr uint64_t qr_reading = 2;
// Leptonica's picture, Tesseract's own copy of it and the thresholded ones it makes (2.2 to 2.5).
inline constexpr uint64_t recognition = 3;
// Added for a HEIF or AVIF source: libheif's colour planes and its RGB picture (1.5 to 1.9
// streamed); three keeps a grid at the edge of the budget under one and a half of it.
inline constexpr uint64_t heif_decoder = 3;
// Added for an AVIF output of a picture held whole: libheif's and the AV1 encoder's frames (3).
inline constexpr uint64_t avif_encoder = 4;
}  // namespace image_copies

enum class SizeVerdict {
    fits,
    too_large_for_memory,  // over the budget
    too_few_bytes,         // more pixels than the source's bytes can plausibly hold
};

// The rules above, against an explicit budget (UINT64_MAX: none, for streamed work) that must hold
// `copies` of the decoded picture.
SizeVerdict judge_image_size(const ImageSize& size, uint64_t source_bytes, uint64_t budget,
                             uint64_t copies = image_copies::picture);

// The reason for a refusal, for a sentence that names the file:
// "the image is 65535 × 65535 pixels, more than Orbel can hold in memory."
// "the image claims 16383 × 16383 pixels, far more than its 246 bytes can hold."
std::string size_refusal_reason(const ImageSize& size, uint64_t source_bytes, SizeVerdict verdict);

// Both rules with this process's budget, for an image decoded whole and held `copies` times.
Status check_whole_image_size(const ImageSize& size, uint64_t source_bytes,
                              uint64_t copies = image_copies::picture);
// Plausibility alone, for an image streamed a few rows at a time.
Status check_streamed_image_size(const ImageSize& size, uint64_t source_bytes);

}  // namespace orbel
