#pragma once
// Decoded stream data for reading a PDF's text, bounded: a stream may inflate only as far as a
// real document's does (see InflateLimit), so a small file cannot make the reader hold gigabytes.

#include <string>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "engine/files/inflate_limit.hpp"

namespace orbel {

// Bounds of a page's content streams taken together.
inline constexpr InflateLimit kContentLimit{};
// Bounds of a font's ToUnicode map: the largest real maps hold a few megabytes.
inline constexpr InflateLimit kFontMapLimit{uint64_t{16} << 20, 100, uint64_t{4} << 20};

// The stream's data decoded by its filters. Throws std::runtime_error when it cannot be decoded
// or inflates past `limit` ("a compressed stream inflates past 16 MB").
std::string bounded_stream_data(QPDFObjectHandle stream, const InflateLimit& limit);

// The page's content streams decoded and joined, a line feed between two streams when the first
// does not end with one. The limit holds for each stream's ratio and for the page as a whole.
// Throws std::runtime_error as above.
std::string bounded_page_contents(QPDFPageObjectHelper& page, const InflateLimit& limit);

}  // namespace orbel
