// Image decoding from memory. The first byte picks the decoder (by the extension it would have),
// the rest is the file. Any bytes decode or fail with a sentence, without a crash, a hang or a
// swell: a header promising more pixels than the budget is refused before decoding (the fuzz
// build lowers the budget well under libFuzzer's memory limit). A failure leaves nothing in the
// image library's error buffer, where it would prefix the next failure's text.
#include <cstdio>
#include <iterator>

#include "engine/image/images.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"jpg", "png", "gif", "webp", "tiff", "heic",
                                              "jp2", "ppm", "hdr", "bmp",  "ico"};
    if (size == 0)
        return 0;
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    const auto image = load_image_from_memory(fuzz::as_text(data + 1, size - 1), extension);
    if (image) {
        fuzz::expect(image->width() > 0 && image->height() > 0, "a decoded image has pixels");
    } else {
        fuzz::expect(image.error().starts_with("Could not read the image data: "),
                     "a failure is a sentence");
        if (*vips_error_buffer() != '\0')
            std::fprintf(stderr, "%s\nleft behind: %s\n", image.error().c_str(),
                         vips_error_buffer());
        fuzz::expect(*vips_error_buffer() == '\0', "the library's error text was taken");
    }
    return 0;
}
