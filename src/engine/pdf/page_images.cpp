/*
 * Finds the images reachable from a page and judges each by the memory its decoded form would
 * take. The walk starts at the page's resources and its annotations' appearances and uses an
 * explicit stack. For JPEG and JPEG 2000 data the size in the coded header is read too, and the
 * larger claim counts. The set of visited objects lasts as long as the checker, so one checker
 * must serve one document: object numbers mean nothing across files.
 */
#include "engine/pdf/page_images.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/image/budget.hpp"

namespace orbel {

namespace {

// How far into an image's data its header is looked for.
constexpr size_t kHeaderSearch = size_t{64} << 10;

// The caller must make sure that `at + width` lies within `bytes`; nothing is checked here.
uint64_t big_endian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The size a JPEG 2000 codestream's SIZ marker gives, whether the data is a bare codestream or a
// JP2 file around one. The decoder keeps four bytes for each sample of each component.
std::optional<DecodedImage> jpeg2000_size(std::string_view data) {
    const auto at = data.substr(0, kHeaderSearch).find("\xFF\x4F\xFF\x51");
    // Marker, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, four tile fields, then Csiz.
    if (at == std::string_view::npos || data.size() < at + 4 + 36 + 2)
        return std::nullopt;
    // Skips two markers, Lsiz and Rsiz, two bytes each. Csiz then ends at `at + 42`, the length
    // checked above.
    const size_t fields = at + 8;
    const uint64_t width = big_endian(data, fields, 4);
    const uint64_t height = big_endian(data, fields + 4, 4);
    const uint64_t x_offset = big_endian(data, fields + 8, 4);
    const uint64_t y_offset = big_endian(data, fields + 12, 4);
    const uint64_t components = big_endian(data, fields + 32, 2);
    // An Xsiz of 1000 with an XOsiz of 200 gives a width of 800. An offset as large as the size is
    // ignored, since the unsigned subtraction would give zero or wrap. Three components give 12
    // bytes a pixel.
    return DecodedImage{width > x_offset ? width - x_offset : width,
                        height > y_offset ? height - y_offset : height,
                        4 * std::max<uint64_t>(components, 1)};
}

// C4, C8 and CC lie in the same range but are not frame headers: they are the Huffman table, a
// reserved marker and the arithmetic coding table.
bool is_start_of_frame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size a JPEG's frame header gives.
std::optional<DecodedImage> jpeg_size(std::string_view data) {
    size_t at = 2;  // after the start-of-image marker
    // Four bytes must remain for the marker and its length field.
    while (at + 4 <= std::min(data.size(), kHeaderSearch)) {
        if (static_cast<uint8_t>(data[at]) != 0xFF) {
            ++at;
            continue;
        }
        const auto marker = static_cast<uint8_t>(data[at + 1]);
        // These markers have no length field. A second FF is fill, so only one byte is skipped and
        // the next FF is tried as the start of the marker.
        if (marker == 0xFF || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        // The frame header comes before the scan data, so there is no size to find after this
        // point.
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        const size_t length = big_endian(data, at + 2, 2);
        // After the marker and length come one byte of precision, the height, the width and the
        // component count, which ends at `at + 10`. Three components still count as 4 bytes a
        // pixel.
        if (is_start_of_frame(marker) && at + 10 <= data.size())
            return DecodedImage{big_endian(data, at + 7, 2), big_endian(data, at + 5, 2),
                                std::max<uint64_t>(big_endian(data, at + 9, 1), 4)};
        // The length counts its own two bytes but not the marker. Even a length of 0 moves on by
        // 2, so the loop ends.
        at += 2 + length;
    }
    return std::nullopt;
}

// A missing, negative or non-integer value reads as 0.
uint64_t dictionary_number(QPDFObjectHandle dictionary, const char* key) {
    auto value = dictionary.getKey(key);
    return value.isInteger() && value.getIntValue() > 0 ? static_cast<uint64_t>(value.getIntValue())
                                                        : 0;
}

// The image's only filter, or nothing when it has none or several.
std::string single_filter(QPDFObjectHandle dictionary) {
    auto filter = dictionary.getKey("/Filter");
    // [/DCTDecode] means the same as /DCTDecode.
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isName() ? filter.getName() : std::string();
}

uint64_t stored_length(QPDFObjectHandle image) {
    return dictionary_number(image.getDict(), "/Length");
}

}  // namespace

DecodedImage decoded_image_of(QPDFObjectHandle image) {
    auto dictionary = image.getDict();
    DecodedImage size{dictionary_number(dictionary, "/Width"),
                      dictionary_number(dictionary, "/Height"), 4};
    const auto filter = single_filter(dictionary);
    if (filter != "/JPXDecode" && filter != "/DCTDecode")
        return size;
    std::shared_ptr<Buffer> raw;
    try {
        raw = image.getRawStreamData();
    } catch (const std::exception&) {
        return size;  // data the library cannot read, the renderer cannot decode either
    }
    const std::string_view data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    const auto coded = filter == "/JPXDecode" ? jpeg2000_size(data) : jpeg_size(data);
    if (coded) {
        // A dictionary claiming 1 by 1 over a JPEG of 30000 by 30000 is judged at 30000 by 30000.
        size.width = std::max(size.width, coded->width);
        size.height = std::max(size.height, coded->height);
        size.bytes_per_pixel = std::max(size.bytes_per_pixel, coded->bytes_per_pixel);
    }
    return size;
}

std::optional<std::string> PageImageCheck::judge(QPDFObjectHandle image) const {
    const auto decoded = decoded_image_of(image);
    const ImageSize size{decoded.width, decoded.height, decoded.bytes_per_pixel};
    const uint64_t bytes = stored_length(image);
    const auto verdict = judge_image_size(size, bytes, budget_);
    if (verdict == SizeVerdict::fits)
        return std::nullopt;
    return size_refusal_reason(size, bytes, verdict);
}

std::optional<std::string> PageImageCheck::refusal(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> pending;
    QPDFPageObjectHelper helper(page);
    // The helper also finds resources inherited from the page tree; `false` asks for no copy of
    // shared ones.
    pending.push_back(helper.getAttribute("/Resources", false));
    if (auto annotations = page.getKey("/Annots"); annotations.isArray()) {
        for (auto& annotation : annotations.getArrayAsVector()) {
            if (annotation.isDictionary())
                pending.push_back(annotation.getKey("/AP"));
        }
    }
    while (!pending.empty()) {
        auto object = pending.back();
        pending.pop_back();
        // Marking indirect objects ends any loop, since a loop of objects has to pass through a
        // reference. Direct objects have no identity to remember.
        if (object.isIndirect() && !seen_.insert(object.getObjGen()).second)
            continue;
        if (object.isStream()) {
            auto dictionary = object.getDict();
            if (dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
                if (auto refused = judge(object))
                    return refused;
            }
            // The walk goes on through the stream's dictionary, which reaches an image's mask or a
            // form's own resources.
            object = dictionary;
        }
        if (object.isArray()) {
            for (auto& item : object.getArrayAsVector())
                pending.push_back(item);
        } else if (object.isDictionary()) {
            // What leads back to the pages is not followed: only what this page draws counts.
            for (auto& [key, value] : object.getDictAsMap()) {
                if (key != "/Parent" && key != "/P")
                    pending.push_back(value);
            }
        }
    }
    return std::nullopt;
}

}  // namespace orbel
