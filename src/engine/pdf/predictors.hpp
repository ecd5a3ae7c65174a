#pragma once
// The PNG (10 to 15) and TIFF (2) predictors of FlateDecode and LZWDecode streams, decoding as
// the PDF object library does: rows of `/Columns` samples of `/Colors` components, a short last
// row padded with zeros. The library's own stages are not part of its public interface, so they
// are rebuilt here, with one difference: a row's buffer grows with the data that arrives, never
// from the dictionary alone, and the padding of a short last row is reserved first.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <qpdf/Pipeline.hh>

namespace orbel {

// How a stream's rows are laid out, from its /DecodeParms.
struct PredictorLayout {
    uint64_t columns = 0;
    uint64_t colors = 1;
    uint64_t bits = 8;  // per component

    uint64_t row_bytes() const { return (columns * colors * bits + 7) / 8; }
    uint64_t pixel_bytes() const { return (colors * bits + 7) / 8; }
};

// Called with the size of a short last row before it is padded to its full length: throws when
// the stream may not make that much more.
using ReserveOutput = std::function<void(uint64_t more)>;

// The decoding stage of `predictor` (2 or 10 to 15) over `layout`, writing to `next`. Throws
// std::runtime_error for a layout the library refuses too (no components, a depth it does not
// take, rows too long for it to count).
std::unique_ptr<Pipeline> make_predictor_decoder(int predictor, const PredictorLayout& layout,
                                                 Pipeline* next, ReserveOutput reserve);

}  // namespace orbel
