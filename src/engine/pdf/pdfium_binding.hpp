#pragma once
// The PDFium rendering library, loaded at run time and bound once per process.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

// The few types of PDFium's public C API (fpdfview.h) that rendering uses.
namespace pdfium {
using Document = struct fpdf_document_t__*;
using Page = struct fpdf_page_t__*;
using Bitmap = struct fpdf_bitmap_t__*;

inline constexpr int kBitmapBGRA = 4;

// IFSDK_PAUSE of fpdf_progressive.h: asked between drawing steps whether to stop.
struct Pause {
    int version = 1;
    int (*need_to_pause_now)(Pause* self) = nullptr;
    void* user = nullptr;
};

// What progressive rendering reports.
inline constexpr int kRenderToBeContinued = 1;
inline constexpr int kRenderDone = 2;
inline constexpr int kRenderFailed = 3;
}  // namespace pdfium

// PDFium's functions as resolved from the bound library. Call them only while holding
// `pdfium_lock()`: PDFium must not be entered from two threads at once.
struct PdfiumApi {
    std::filesystem::path library;
    void* handle;
    void (*init_library)();
    pdfium::Document (*load_document)(const char* path, const char* password);
    int (*get_page_count)(pdfium::Document document);
    pdfium::Page (*load_page)(pdfium::Document document, int index);
    float (*get_page_width)(pdfium::Page page);
    float (*get_page_height)(pdfium::Page page);
    pdfium::Bitmap (*bitmap_create_ex)(int width, int height, int format, void* first_scan,
                                       int stride);
    // Returns FPDF_BOOL in newer builds and nothing in older ones; the result is not read.
    void (*bitmap_fill_rect)(pdfium::Bitmap bitmap, int left, int top, int width, int height,
                             unsigned long color);
    // Progressive rendering: drawing stops when the pause asks; the page is closed after.
    int (*render_page_bitmap_start)(pdfium::Bitmap bitmap, pdfium::Page page, int start_x,
                                    int start_y, int size_x, int size_y, int rotate, int flags,
                                    pdfium::Pause* pause);
    void (*render_page_close)(pdfium::Page page);
    void* (*bitmap_get_buffer)(pdfium::Bitmap bitmap);
    int (*bitmap_get_stride)(pdfium::Bitmap bitmap);
    void (*bitmap_destroy)(pdfium::Bitmap bitmap);
    void (*close_page)(pdfium::Page page);
    void (*close_document)(pdfium::Document document);
    unsigned long (*get_last_error)();
};

std::mutex& pdfium_lock();

// The process's binding; searches the system's library path and beside the executable while
// none is held, never the working folder. The binding, once made, is kept until the program
// exits.
Result<const PdfiumApi*> pdfium_binding();

// The same, with the executable's folder given instead of the process's own.
Result<const PdfiumApi*> pdfium_binding_from(
    const std::optional<std::filesystem::path>& executable_folder);

// The library files looked at, in order, after the system's own search for "libpdfium.so":
// those in the executable's folder when it is given in full.
std::vector<std::filesystem::path> pdfium_candidates(
    const std::optional<std::filesystem::path>& executable_folder);

// The description of PDFium's last error code.
std::string pdfium_error_text(unsigned long code);

// Forgets the process's binding and releases its library, so a test can search again.
void reset_pdfium_binding_for_tests();

}  // namespace orbel
