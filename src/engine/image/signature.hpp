#pragma once
// Recognising an image format from a file's leading bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orbel {

// How many leading bytes image_format_from_signature needs at most.
inline constexpr std::size_t image_signature_length = 16;

// The format the bytes announce ("Png", "Jpeg", "Gif", "WebP", "Tiff", "Bmp", "Ico", "Avif", …),
// or none when no known signature matches.
std::optional<std::string_view> image_format_from_signature(std::string_view head);

}  // namespace orbel
