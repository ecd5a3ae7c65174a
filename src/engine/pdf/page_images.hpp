#pragma once
// The images a page draws, judged before the page is rendered at what their decoders hold. A
// few bytes of a PDF can name an image of billions of pixels, and the renderer decodes each
// image whole: a JPEG 2000 image at four bytes for every sample of every component.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace orbel {

// What an image's decoder holds once it has decoded the image: the largest of the sizes its
// dictionary and its coded data claim, at the decoder's bytes a pixel.
struct DecodedImage {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytes_per_pixel = 4;
};

DecodedImage decoded_image_of(QPDFObjectHandle image);

// Checks the images of a document's pages against what one decoded image may take. An image
// shared by many pages, or reached twice, is checked once.
class PageImageCheck {
  public:
    explicit PageImageCheck(uint64_t budget) : budget_(budget) {}

    // Why an image the page draws (through its resources, forms, patterns, fonts and
    // annotations' appearances) cannot be decoded, or nothing. Throws the library's exception
    // when an object cannot be read.
    std::optional<std::string> refusal(QPDFObjectHandle page);

  private:
    std::optional<std::string> judge(QPDFObjectHandle image) const;

    uint64_t budget_;
    std::set<QPDFObjGen> seen_;
};

}  // namespace orbel
