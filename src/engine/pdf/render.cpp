// Rendering the pages of a PDF through the PDFium binding, one page at a time.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "domain/path_text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/files/source_file.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/pdf/read.hpp"

namespace orbel {

namespace {

// A single page bitmap above this many bytes is refused rather than attempted.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 30;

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

// Renders page `index` into a white BGRA bitmap and copies it out as RGBA. The PDFium lock is
// held throughout; the page and the bitmap are released before it is let go.
Result<RgbaPixels> render_page_pixels(const PdfiumApi& api, pdfium::Document document, int index,
                                      uint32_t target_width) {
    const auto render_failure = [](const std::string& why) {
        return fail("Could not render a page: " + why);
    };
    std::lock_guard guard(pdfium_lock());
    PdfiumHandle<pdfium::Page, false> page(api.load_page(document, index), api.close_page);
    if (page.get() == nullptr)
        return render_failure(pdfium_error_text(api.get_last_error()));

    const auto size =
        bitmap_size(api.get_page_width(page.get()), api.get_page_height(page.get()), target_width);
    if (!size)
        return render_failure("the page is too large to render at this width");
    PdfiumHandle<pdfium::Bitmap, false> bitmap(
        api.bitmap_create_ex(size->width, size->height, pdfium::kBitmapBGRA, nullptr, 0),
        api.bitmap_destroy);
    if (bitmap.get() == nullptr)
        return render_failure("the bitmap could not be created");

    api.bitmap_fill_rect(bitmap.get(), 0, 0, size->width, size->height, 0xFFFFFFFFul);
    api.render_page_bitmap(bitmap.get(), page.get(), 0, 0, size->width, size->height, 0, 0);

    const auto* pixels = static_cast<const uint8_t*>(api.bitmap_get_buffer(bitmap.get()));
    const int stride = api.bitmap_get_stride(bitmap.get());
    const size_t row_bytes = size_t(size->width) * 4;
    if (pixels == nullptr || stride < 0 || size_t(stride) < row_bytes)
        return fail("Could not read pixels: the bitmap's buffer is smaller than its size");

    RgbaPixels out;
    out.width = size->width;
    out.height = size->height;
    out.size = row_bytes * size_t(size->height);
    out.data.reset(static_cast<uint8_t*>(std::malloc(out.size)));
    if (!out.data)
        return fail("Could not read pixels: out of memory");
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
        return fail(std::string("Could not read pixels: ") + error.what());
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

    std::unique_lock guard(pdfium_lock());
    pdfium::Document raw_document = api.load_document(opened_path.c_str(), nullptr);
    if (raw_document == nullptr)
        return open_failure(pdfium_error_text(api.get_last_error()));
    const int page_count = api.get_page_count(raw_document);
    guard.unlock();
    PdfiumHandle<pdfium::Document, true> document(raw_document, api.close_document);

    for (int index = 0; index < page_count; ++index) {
        auto page = render_page(api, document.get(), index, width);
        if (!page)
            return page.failure();
        if (auto handed = sink(static_cast<size_t>(index), *page); !handed)
            return handed;
    }
    if (page_count <= 0)
        return fail("This PDF has no pages.");
    return {};
}

}  // namespace orbel
