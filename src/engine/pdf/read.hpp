#pragma once
// Reading PDFs: page count, selectable text, and pages rendered through the PDFium binding.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "domain/result.hpp"
#include "engine/image/images.hpp"

class QPDF;

namespace orbel {

class FontDecoderCache;

Result<size_t> pdf_page_count(const std::filesystem::path& path);
Result<std::string> pdf_to_text(const std::filesystem::path& path);

// The text of all pages of an opened document, reading fonts through `decoders`. Throws the
// library's exception when a font or a content stream cannot be read.
std::string document_text(QPDF& pdf, FontDecoderCache& decoders);

// Receives each rendered page in page order (index from 0); a failure stops the rendering.
// Pages are handed over one at a time so a long PDF converts in the memory of one page.
using PageSink = std::function<Status(size_t index, const Image& page)>;
Status render_pdf_pages(const std::filesystem::path& path, uint32_t width, const PageSink& sink);

}  // namespace orbel
