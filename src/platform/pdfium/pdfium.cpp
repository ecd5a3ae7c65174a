// A rendering library with PDFium's C interface, built over poppler's core, so that PDF pages
// render without a separately installed PDFium. Only the functions the program binds are
// provided; they behave as PDFium documents them. A real PDFium library can take this one's place.
//
// Pages are drawn by poppler's Splash device. Its abort check serves PDFium's progressive
// rendering: a pause asked for ends the drawing, which poppler cannot resume. An image whose
// decoder failed fails the rendering rather than leaving a blank where it stood.

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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
    std::unique_ptr<PDFDoc> document;
};

struct fpdf_page_t__ {
    PDFDoc* document = nullptr;
    Page* page = nullptr;
    int number = 0;  // from 1, as poppler counts
};

struct fpdf_bitmap_t__ {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> owned;
    uint8_t* pixels = nullptr;
};

// PDFium's progressive rendering (fpdf_progressive.h).
struct IFSDK_PAUSE {
    int version;
    FPDF_BOOL (*NeedToPauseNow)(IFSDK_PAUSE* self);
    void* user;
};

enum : int {
    kRenderToBeContinued = 1,
    kRenderDone = 2,
    kRenderFailed = 3,
};

using FPDF_DOCUMENT = fpdf_document_t__*;
using FPDF_PAGE = fpdf_page_t__*;
using FPDF_BITMAP = fpdf_bitmap_t__*;

namespace {

unsigned long last_error = kErrSuccess;

// What went wrong while one page was drawn, as poppler's error callback reports it. Only one
// page is drawn at a time: PDFium is not entered from two threads at once.
struct DrawingFaults {
    bool drawing_image = false;
    bool image_failed = false;
};
DrawingFaults* current_faults = nullptr;

void note_poppler_error(ErrorCategory category, Goffset, const char*) {
    // Warnings are what poppler works around; an error while an image is drawn leaves it out.
    const bool serious = category == errSyntaxError || category == errIO || category == errInternal;
    if (current_faults != nullptr && current_faults->drawing_image && serious)
        current_faults->image_failed = true;
}

// The Splash device, telling the images it could not decode from those it drew.
class CheckedOutputDev : public SplashOutputDev {
  public:
    CheckedOutputDev(SplashColorPtr paper, DrawingFaults& faults)
        : SplashOutputDev(splashModeXBGR8, 4, false, paper), faults_(faults) {}

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                       bool invert, bool interpolate, bool inlineImg) override {
        ImageScope scope(faults_, str, inlineImg);
        SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                       inlineImg);
    }
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                   GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                   bool inlineImg) override {
        ImageScope scope(faults_, str, inlineImg);
        SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate,
                                   maskColors, inlineImg);
    }
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                         GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                         int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override {
        ImageScope scope(faults_, str, false);
        SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                         maskStr, maskWidth, maskHeight, maskInvert,
                                         maskInterpolate);
    }
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                             int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap,
                             bool maskInterpolate) override {
        ImageScope scope(faults_, str, false);
        SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                             maskStr, maskWidth, maskHeight, maskColorMap,
                                             maskInterpolate);
    }

  private:
    // Marks the time an image is drawn. A JPEG 2000 image is decoded whole before it is drawn,
    // and one that could not be gives no data at all.
    class ImageScope {
      public:
        ImageScope(DrawingFaults& faults, Stream* str, bool inline_image) : faults_(faults) {
            faults_.drawing_image = true;
            if (!inline_image && str != nullptr && str->getKind() == strJPX) {
                str->reset();
                if (str->getChar() == EOF)
                    faults_.image_failed = true;
                str->reset();
            }
        }
        ~ImageScope() { faults_.drawing_image = false; }
        ImageScope(const ImageScope&) = delete;
        ImageScope& operator=(const ImageScope&) = delete;

      private:
        DrawingFaults& faults_;
    };

    DrawingFaults& faults_;
};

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

bool is_sideways(const Page& page) {
    return page.getRotate() == 90 || page.getRotate() == 270;
}

// Width and height in points as displayed, after the page's own rotation.
std::pair<double, double> displayed_size(const Page& page) {
    const double width = std::abs(page.getCropWidth());
    const double height = std::abs(page.getCropHeight());
    return is_sideways(page) ? std::pair{height, width} : std::pair{width, height};
}

// The caller's pause, asked by poppler between operators whether to stop; once it has said so,
// poppler is told to stop at every later check too.
struct PauseCheck {
    IFSDK_PAUSE* pause = nullptr;
    bool asked = false;

    static bool should_stop(void* data) {
        auto* check = static_cast<PauseCheck*>(data);
        if (check->pause != nullptr && !check->asked)
            check->asked = check->pause->NeedToPauseNow(check->pause) != 0;
        return check->asked;
    }
};

}  // namespace

ORBEL_PDFIUM_EXPORT void FPDF_InitLibrary() {
    if (!globalParams)
        globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    setErrorCallback(note_poppler_error);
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
    std::optional<GooString> user_password;
    if (password != nullptr)
        user_password.emplace(password);
    auto result = std::make_unique<fpdf_document_t__>();
    result->document = std::make_unique<PDFDoc>(std::make_unique<GooString>(file_path),
                                                user_password, user_password);
    if (!result->document->isOk()) {
        last_error = result->document->getErrorCode() == errEncrypted ? kErrPassword : kErrFormat;
        return nullptr;
    }
    last_error = kErrSuccess;
    return result.release();
}

ORBEL_PDFIUM_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    delete document;
}

ORBEL_PDFIUM_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
    return document != nullptr ? document->document->getNumPages() : 0;
}

ORBEL_PDFIUM_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
    if (document == nullptr || index < 0 || index >= document->document->getNumPages()) {
        last_error = kErrPage;
        return nullptr;
    }
    Page* page = document->document->getPage(index + 1);
    if (page == nullptr) {
        last_error = kErrPage;
        return nullptr;
    }
    return new fpdf_page_t__{document->document.get(), page, index + 1};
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

namespace {

// Draws the page scaled to size_x by size_y at (start_x, start_y), turned by `rotate` quarter
// turns beyond its own rotation, on white paper. Stops when `pause` asks to.
int draw_page(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
              int rotate, IFSDK_PAUSE* pause) {
    if (bitmap == nullptr || page == nullptr || size_x <= 0 || size_y <= 0)
        return kRenderFailed;
    auto [width, height] = displayed_size(*page->page);
    if (rotate % 2 != 0)
        std::swap(width, height);
    if (width <= 0 || height <= 0)
        return kRenderFailed;
    // The visible part of the page within the bitmap, in page-image pixels.
    const int x0 = std::max(0, -start_x);
    const int y0 = std::max(0, -start_y);
    const int x1 = static_cast<int>(std::min<int64_t>(size_x, int64_t(bitmap->width) - start_x));
    const int y1 = static_cast<int>(std::min<int64_t>(size_y, int64_t(bitmap->height) - start_y));
    if (x1 <= x0 || y1 <= y0)
        return kRenderDone;

    DrawingFaults faults;
    SplashColor paper = {0xFF, 0xFF, 0xFF, 0xFF};
    CheckedOutputDev device(paper, faults);
    device.setFontAntialias(true);
    device.setVectorAntialias(true);
    device.setFreeTypeHinting(false, false);
    device.startDoc(page->document);
    PauseCheck check{pause};
    const double xres = 72.0 * size_x / width;
    const double yres = 72.0 * size_y / height;
    current_faults = &faults;
    page->document->displayPageSlice(&device, page->number, xres, yres, ((rotate % 4) + 4) % 4 * 90,
                                     false, true, false, x0, y0, x1 - x0, y1 - y0,
                                     PauseCheck::should_stop, &check, nullptr, nullptr, true);
    current_faults = nullptr;
    if (check.asked)
        return kRenderToBeContinued;
    if (faults.image_failed)
        return kRenderFailed;

    SplashBitmap* image = device.getBitmap();
    if (image == nullptr || image->getMode() != splashModeXBGR8)
        return kRenderFailed;
    // Splash's XBGR8 is stored as blue, green, red, then a byte of 255, as the bitmap is.
    const int rows = std::min(image->getHeight(), y1 - y0);
    const int columns = std::min(image->getWidth(), x1 - x0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = image->getDataPtr() + size_t(y) * size_t(image->getRowSize());
        uint8_t* out = bitmap->pixels + size_t(start_y + y0 + y) * size_t(bitmap->stride) +
                       size_t(start_x + x0) * 4;
        std::memcpy(out, in, size_t(columns) * 4);
    }
    return kRenderDone;
}

}  // namespace

ORBEL_PDFIUM_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                               int start_y, int size_x, int size_y, int rotate,
                                               int /*flags*/) {
    draw_page(bitmap, page, start_x, start_y, size_x, size_y, rotate, nullptr);
}

// Draws the page as FPDF_RenderPageBitmap does until `pause` asks to stop. A page whose drawing
// was stopped is left unfinished: poppler cannot resume it, so FPDF_RenderPage_Continue fails.
ORBEL_PDFIUM_EXPORT int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                                    int start_y, int size_x, int size_y, int rotate,
                                                    int /*flags*/, IFSDK_PAUSE* pause) {
    return draw_page(bitmap, page, start_x, start_y, size_x, size_y, rotate, pause);
}

ORBEL_PDFIUM_EXPORT int FPDF_RenderPage_Continue(FPDF_PAGE, IFSDK_PAUSE*) {
    return kRenderFailed;
}

ORBEL_PDFIUM_EXPORT void FPDF_RenderPage_Close(FPDF_PAGE) {}
