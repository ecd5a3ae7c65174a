// Rendering the pages of a PDF through the PDFium binding, one page at a time.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "domain/path_text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/source_file.hpp"
#include "engine/image/budget.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/inflation_guard.hpp"
#include "engine/pdf/page_images.hpp"
#include "engine/pdf/page_tree.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/pdf/read.hpp"

namespace orbel {

namespace {

// A single page bitmap above this many bytes is refused rather than attempted.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 30;

// A page's pixels are held three times while it is rendered: the renderer's own bitmap, the
// bitmap it is copied into, and the RGBA copy handed on.
constexpr uint64_t kPageBytesPerPixel = 3 * 4;

// The longest one page may take to draw. Real pages draw in a few seconds; a page of a few
// kilobytes that paints a full-page shading thousands of times would take hours.
constexpr std::chrono::seconds kPageDrawingLimit{20};

// Asks the renderer to stop once the page's time is up.
struct DrawingDeadline : pdfium::Pause {
    explicit DrawingDeadline(std::chrono::steady_clock::time_point until) : until(until) {
        need_to_pause_now = [](pdfium::Pause* self) {
            return std::chrono::steady_clock::now() >= static_cast<DrawingDeadline*>(self)->until
                       ? 1
                       : 0;
        };
    }
    std::chrono::steady_clock::time_point until;
};

// Owns a PDFium handle. `Locking` closes it under the PDFium lock; otherwise the owner must
// already hold that lock when the handle goes out of scope.
template <class Handle, bool Locking>
class PdfiumHandle {
  public:
    PdfiumHandle(Handle handle, void (*close)(Handle)) : handle_(handle), close_(close) {}
    ~PdfiumHandle() {
        if (handle_ == nullptr)
            return;
        if constexpr (Locking) {
            std::lock_guard guard(pdfium_lock());
            close_(handle_);
        } else {
            close_(handle_);
        }
    }
    PdfiumHandle(const PdfiumHandle&) = delete;
    PdfiumHandle& operator=(const PdfiumHandle&) = delete;
    Handle get() const { return handle_; }

  private:
    Handle handle_;
    void (*close_)(Handle);
};

struct FreeDeleter {
    void operator()(uint8_t* pixels) const { std::free(pixels); }
};

struct RgbaPixels {
    std::unique_ptr<uint8_t, FreeDeleter> data;
    size_t size = 0;
    int width = 0;
    int height = 0;
};

struct PageSize {
    int width;
    int height;
};

// Width and height in pixels: the target width over the page's width in points, in single
// precision, rounded half away from zero.
std::optional<PageSize> bitmap_size(float width_points, float height_points, uint32_t target) {
    if (!(width_points > 0) || !(height_points > 0))
        return std::nullopt;
    const float scale = static_cast<float>(target) / width_points;
    const float width = std::round(width_points * scale);
    const float height = std::round(height_points * scale);
    if (!(width >= 1) || !(height >= 1) || width > 1e6f || height > 1e6f)
        return std::nullopt;
    const PageSize size{static_cast<int>(width), static_cast<int>(height)};
    if (uint64_t(size.width) * uint64_t(size.height) * 4 > kMaxBitmapBytes)
        return std::nullopt;
    return size;
}

// Whether the page's pixels, held as often as rendering holds them, fit what one decoded
// image may take; the reason when they do not.
std::optional<std::string> page_pixels_refusal(const PageSize& size) {
    const ImageSize held{uint64_t(size.width), uint64_t(size.height), kPageBytesPerPixel};
    if (decoded_image_bytes(held) <= decoded_image_budget())
        return std::nullopt;
    return "the page is " + std::to_string(size.width) + " \u00D7 " + std::to_string(size.height) +
           " pixels at this width, more than Orbel can hold in memory.";
}

// Draws the page into the bitmap within the page's time; the reason when it could not.
std::optional<std::string> draw_page(const PdfiumApi& api, pdfium::Page page, pdfium::Bitmap bitmap,
                                     const PageSize& size) {
    DrawingDeadline deadline(std::chrono::steady_clock::now() + kPageDrawingLimit);
    const int status =
        api.render_page_bitmap_start(bitmap, page, 0, 0, size.width, size.height, 0, 0, &deadline);
    api.render_page_close(page);
    if (status == pdfium::kRenderToBeContinued)
        return "the page takes more than " + std::to_string(kPageDrawingLimit.count()) +
               " seconds to draw.";
    if (status != pdfium::kRenderDone)
        return "part of the page could not be drawn (an image on it could not be decoded).";
    return std::nullopt;
}

// Renders page `index` into a white BGRA bitmap and copies it out as RGBA; a failure gives the
// reason. The PDFium lock is held throughout; the page and the bitmap are released before it is
// let go.
Result<RgbaPixels> render_page_pixels(const PdfiumApi& api, pdfium::Document document, int index,
                                      uint32_t target_width) {
    std::lock_guard guard(pdfium_lock());
    PdfiumHandle<pdfium::Page, false> page(api.load_page(document, index), api.close_page);
    if (page.get() == nullptr)
        return fail(pdfium_error_text(api.get_last_error()));

    const auto size =
        bitmap_size(api.get_page_width(page.get()), api.get_page_height(page.get()), target_width);
    if (!size)
        return fail("the page is too large to render at this width.");
    if (auto refused = page_pixels_refusal(*size))
        return fail(*refused);
    PdfiumHandle<pdfium::Bitmap, false> bitmap(
        api.bitmap_create_ex(size->width, size->height, pdfium::kBitmapBGRA, nullptr, 0),
        api.bitmap_destroy);
    if (bitmap.get() == nullptr)
        return fail("the bitmap could not be created.");

    api.bitmap_fill_rect(bitmap.get(), 0, 0, size->width, size->height, 0xFFFFFFFFul);
    if (auto failed = draw_page(api, page.get(), bitmap.get(), *size))
        return fail(*failed);

    const auto* pixels = static_cast<const uint8_t*>(api.bitmap_get_buffer(bitmap.get()));
    const int stride = api.bitmap_get_stride(bitmap.get());
    const size_t row_bytes = size_t(size->width) * 4;
    if (pixels == nullptr || stride < 0 || size_t(stride) < row_bytes)
        return fail("the bitmap's buffer is smaller than its size.");

    RgbaPixels out;
    out.width = size->width;
    out.height = size->height;
    out.size = row_bytes * size_t(size->height);
    out.data.reset(static_cast<uint8_t*>(std::malloc(out.size)));
    if (!out.data)
        return fail("there is not enough memory.");
    for (int y = 0; y < size->height; ++y) {
        const uint8_t* in = pixels + size_t(y) * size_t(stride);
        uint8_t* to = out.data.get() + size_t(y) * row_bytes;
        for (int x = 0; x < size->width; ++x, in += 4, to += 4) {
            to[0] = in[2];
            to[1] = in[1];
            to[2] = in[0];
            to[3] = in[3];
        }
    }
    return out;
}

Result<Image> render_page(const PdfiumApi& api, pdfium::Document document, int index,
                          uint32_t target_width) {
    auto pixels = render_page_pixels(api, document, index, target_width);
    if (!pixels)
        return pixels.failure();
    try {
        ensure_image_library();
        Image image = Image::new_from_memory_steal(pixels->data.get(), pixels->size, pixels->width,
                                                   pixels->height, 4, VIPS_FORMAT_UCHAR);
        pixels->data.release();  // the image frees it now
        return image;
    } catch (const std::exception& error) {
        return fail(std::string("could not read its pixels: ") + error.what());
    }
}

}  // namespace

Status render_pdf_pages(const std::filesystem::path& path, uint32_t width, const PageSink& sink) {
    auto binding = pdfium_binding();
    if (!binding)
        return binding.failure();
    const PdfiumApi& api = **binding;
    const auto open_failure = [&](const std::string& why) {
        return fail("Could not open " + path_to_text(path) + ": " + why);
    };

    auto opened = open_source_file(path);
    if (!opened)
        return open_failure(opened.error());
    const FileDescriptor file = std::move(*opened);
    // PDFium opens the file already open here by its name under /proc and reads it on demand.
    const std::string opened_path = "/proc/self/fd/" + std::to_string(file.get());

    // The object library reads the structure first, its every stream within bounds: the
    // renderer decodes what it is given without any, so a file refused here never reaches it.
    // Any other error of the library's waits for the renderer's own word on the file.
    InflationWatch watch;
    auto pdf = QPDF::create();
    PageTree tree;
    std::optional<std::string> unreadable;
    try {
        pdf->setSuppressWarnings(true);
        pdf->processFile(opened_path.c_str());
        // The pages and their images are read before any is drawn: each page once however
        // often the tree names it, and no image past what a decoder may hold.
        tree = walk_page_tree(*pdf);
    } catch (const std::exception& error) {
        unreadable = watch.cause_of(error);
    }
    watch.throw_if_out_of_memory();
    if (watch.refusal())
        return open_failure(*watch.refusal());

    std::unique_lock guard(pdfium_lock());
    pdfium::Document raw_document = api.load_document(opened_path.c_str(), nullptr);
    if (raw_document == nullptr)
        return open_failure(pdfium_error_text(api.get_last_error()));
    const int page_count = api.get_page_count(raw_document);
    guard.unlock();
    PdfiumHandle<pdfium::Document, true> document(raw_document, api.close_document);
    if (unreadable)
        return open_failure(*unreadable);
    if (page_count <= 0 || tree.pages.empty())
        return fail("This PDF has no pages.");

    PageImageCheck images(decoded_image_budget());
    for (size_t number = 0; number < tree.pages.size(); ++number) {
        const size_t index = tree.positions[number];
        if (index >= static_cast<size_t>(page_count))
            break;  // the renderer found fewer pages
        const auto page_failure = [&](const std::string& why) {
            return fail("Could not render page " + std::to_string(number + 1) + " of " +
                        path_to_text(path) + ": " + why);
        };
        try {
            if (auto refused = images.refusal(tree.pages[number]))
                return page_failure(*refused);
        } catch (const std::exception& error) {
            return page_failure(watch.cause_of(error));
        }
        auto page = render_page(api, document.get(), static_cast<int>(index), width);
        if (!page)
            return page_failure(page.error());
        if (auto handed = sink(number, *page); !handed)
            return handed;
    }
    return {};
}

}  // namespace orbel
