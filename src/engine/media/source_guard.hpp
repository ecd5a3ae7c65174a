#pragma once
// What FFmpeg may read of a source: that one file, in a format that opens nothing else, with
// frames small enough to hold. A playlist or a list of files (HLS, DASH, ffconcat) makes FFmpeg
// open other files or addresses, and what they hold would end up in the output; a frame header of
// a few bytes can promise gigabytes of pixels. FFmpeg refuses both itself, before a frame is
// decoded, and its refusal is told here as a sentence about the source.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbel {

// Appends the source's limits, then "-i" and the source's descriptor name. `decoder_threads`
// bounds the threads that decode it (each holds a frame); 0 leaves them to FFmpeg.
void push_source_input(std::vector<std::string>& args, int64_t max_frame_pixels,
                       int decoder_threads = 0);

// The largest frame, in pixels, FFmpeg may decode: the image budget spent on the several copies
// of a frame that a video step holds at once, counted at the real cost of the encoder that
// writes `target` (an output's extension; empty for a step that encodes no video).
int64_t frame_pixel_limit(std::string_view target = {});

// How many frames of `frame_pixels` a video encoder may hold at once (its look-ahead, the
// frames it refers to, one a thread): half of the image budget.
int encoder_frame_allowance(uint64_t frame_pixels);

// FFmpeg's refusal of the source as a sentence naming `input`; nothing for any other failure.
std::optional<std::string> explain_refusal(const std::filesystem::path& input,
                                           std::string_view errors);

}  // namespace orbel
