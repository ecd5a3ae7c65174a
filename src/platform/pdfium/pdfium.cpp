// A rendering library with PDFium's C interface, built over poppler-cpp, so that PDF pages render
// without a separately installed PDFium. Only the functions the program binds are provided; they
// behave as PDFium documents them. A real PDFium library can take this one's place.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define ORBEL_PDFIUM_EXPORT extern "C" __attribute__((visibility("default")))

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;
using FPDF_STRING = const char*;

// PDFium's error codes.
enum : unsigned long {
    kErrSuccess = 0,
    kErrUnknown = 1,
    kErrFile = 2,
    kErrFormat = 3,
    kErrPassword = 4,
    kErrPage = 6,
};

// PDFium's bitmap formats.
enum : int { kFormatBGRx = 3, kFormatBGRA = 4 };

struct fpdf_document_t__ {
    std::unique_ptr<poppler::document> document;
};

struct fpdf_page_t__ {
    std::unique_ptr<poppler::page> page;
};

struct fpdf_bitmap_t__ {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> owned;
    uint8_t* pixels = nullptr;
};

using FPDF_DOCUMENT = fpdf_document_t__*;
using FPDF_PAGE = fpdf_page_t__*;
using FPDF_BITMAP = fpdf_bitmap_t__*;

namespace {

unsigned long last_error = kErrSuccess;

void ignore_poppler_message(const std::string&, void*) {}

// Whether `path` names a regular file that this process can open for reading. The probe does
// not wait on a FIFO, and a FIFO or a device is not a file poppler can read by offsets.
bool is_readable_file(const char* path) {
    if (path == nullptr)
        return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return file;
}

bool is_sideways(const poppler::page& page) {
    const auto orientation = page.orientation();
    return orientation == poppler::page::landscape || orientation == poppler::page::seascape;
}

// Width and height in points as displayed, after the page's own rotation.
std::pair<double, double> displayed_size(const poppler::page& page) {
    const auto box = page.page_rect(poppler::crop_box);
    const double width = std::abs(box.width());
    const double height = std::abs(box.height());
    return is_sideways(page) ? std::pair{height, width} : std::pair{width, height};
}

}  // namespace

ORBEL_PDFIUM_EXPORT void FPDF_InitLibrary() {
    poppler::set_debug_error_function(ignore_poppler_message, nullptr);
}

ORBEL_PDFIUM_EXPORT void FPDF_InitLibraryWithConfig(const void*) {
    FPDF_InitLibrary();
}

ORBEL_PDFIUM_EXPORT void FPDF_DestroyLibrary() {}

ORBEL_PDFIUM_EXPORT unsigned long FPDF_GetLastError() {
    return last_error;
}

// Opens the file by its path; poppler reads it on demand, so its size is not limited by memory.
ORBEL_PDFIUM_EXPORT FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path,
                                                    FPDF_BYTESTRING password) {
    // poppler does not say why a document failed to load: tell a file that cannot be read
    // apart from one that is not a PDF by opening it first.
    if (!is_readable_file(file_path)) {
        last_error = kErrFile;
        return nullptr;
    }
    const std::string user_password = password != nullptr ? password : "";
    auto result = std::make_unique<fpdf_document_t__>();
    result->document.reset(
        poppler::document::load_from_file(file_path, user_password, user_password));
    if (!result->document) {
        last_error = kErrFormat;
        return nullptr;
    }
    if (result->document->is_locked()) {
        last_error = kErrPassword;
        return nullptr;
    }
    last_error = kErrSuccess;
    return result.release();
}

ORBEL_PDFIUM_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    delete document;
}

ORBEL_PDFIUM_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
    return document != nullptr ? document->document->pages() : 0;
}

ORBEL_PDFIUM_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
    if (document == nullptr || index < 0 || index >= document->document->pages()) {
        last_error = kErrPage;
        return nullptr;
    }
    std::unique_ptr<poppler::page> page(document->document->create_page(index));
    if (!page) {
        last_error = kErrPage;
        return nullptr;
    }
    return new fpdf_page_t__{std::move(page)};
}

ORBEL_PDFIUM_EXPORT void FPDF_ClosePage(FPDF_PAGE page) {
    delete page;
}

ORBEL_PDFIUM_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
    return page != nullptr ? static_cast<float>(displayed_size(*page->page).first) : 0.0f;
}

ORBEL_PDFIUM_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
    return page != nullptr ? static_cast<float>(displayed_size(*page->page).second) : 0.0f;
}

ORBEL_PDFIUM_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format,
                                                    void* first_scan, int stride) {
    if (width <= 0 || height <= 0 || (format != kFormatBGRx && format != kFormatBGRA))
        return nullptr;
    const uint64_t row = uint64_t(width) * 4;
    if (first_scan == nullptr)
        stride = row > INT_MAX ? -1 : static_cast<int>(row);
    if (stride < 0 || uint64_t(stride) < row || uint64_t(stride) * uint64_t(height) > INT_MAX)
        return nullptr;
    auto bitmap = std::make_unique<fpdf_bitmap_t__>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    if (first_scan == nullptr) {
        try {
            bitmap->owned.assign(size_t(stride) * size_t(height), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        bitmap->pixels = bitmap->owned.data();
    } else {
        bitmap->pixels = static_cast<uint8_t*>(first_scan);
    }
    return bitmap.release();
}

ORBEL_PDFIUM_EXPORT FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha) {
    return FPDFBitmap_CreateEx(width, height, alpha ? kFormatBGRA : kFormatBGRx, nullptr, 0);
}

ORBEL_PDFIUM_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
    delete bitmap;
}

ORBEL_PDFIUM_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
    return bitmap != nullptr ? bitmap->pixels : nullptr;
}

ORBEL_PDFIUM_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
    return bitmap != nullptr ? bitmap->stride : 0;
}

ORBEL_PDFIUM_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
    return bitmap != nullptr ? bitmap->width : 0;
}

ORBEL_PDFIUM_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
    return bitmap != nullptr ? bitmap->height : 0;
}

// `color` is 0xAARRGGBB; the bitmap stores blue, green, red, alpha.
ORBEL_PDFIUM_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                                  int height, FPDF_DWORD color) {
    if (bitmap == nullptr)
        return 0;
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t(left) + width, bitmap->width));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t(top) + height, bitmap->height));
    const uint8_t pixel[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16),
                              uint8_t(color >> 24)};
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = bitmap->pixels + size_t(y) * size_t(bitmap->stride);
        for (int x = x0; x < x1; ++x)
            std::memcpy(row + size_t(x) * 4, pixel, 4);
    }
    return 1;
}

// Draws the page scaled to size_x by size_y at (start_x, start_y), turned by `rotate` quarter
// turns beyond its own rotation. The page is drawn on white paper.
ORBEL_PDFIUM_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                               int start_y, int size_x, int size_y, int rotate,
                                               int /*flags*/) {
    if (bitmap == nullptr || page == nullptr || size_x <= 0 || size_y <= 0)
        return;
    auto [width, height] = displayed_size(*page->page);
    if (rotate % 2 != 0)
        std::swap(width, height);
    if (width <= 0 || height <= 0)
        return;
    // The visible part of the page within the bitmap, in page-image pixels.
    const int x0 = std::max(0, -start_x);
    const int y0 = std::max(0, -start_y);
    const int x1 = static_cast<int>(std::min<int64_t>(size_x, int64_t(bitmap->width) - start_x));
    const int y1 = static_cast<int>(std::min<int64_t>(size_y, int64_t(bitmap->height) - start_y));
    if (x1 <= x0 || y1 <= y0)
        return;

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    const double xres = 72.0 * size_x / width;
    const double yres = 72.0 * size_y / height;
    const auto rotation = static_cast<poppler::rotation_enum>(((rotate % 4) + 4) % 4);
    const poppler::image image =
        renderer.render_page(page->page.get(), xres, yres, x0, y0, x1 - x0, y1 - y0, rotation);
    if (!image.is_valid() || image.format() != poppler::image::format_argb32)
        return;
    // poppler's ARGB32 is stored as blue, green, red, alpha in memory, as the bitmap is.
    const int rows = std::min(image.height(), y1 - y0);
    const int columns = std::min(image.width(), x1 - x0);
    for (int y = 0; y < rows; ++y) {
        const char* in = image.const_data() + size_t(y) * size_t(image.bytes_per_row());
        uint8_t* out = bitmap->pixels + size_t(start_y + y0 + y) * size_t(bitmap->stride) +
                       size_t(start_x + x0) * 4;
        std::memcpy(out, in, size_t(columns) * 4);
    }
}
