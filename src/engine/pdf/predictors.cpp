#include "engine/pdf/predictors.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace orbel {
namespace {

// Gathers rows of `stored_row` bytes as they arrive and decodes each whole one. A short last
// row is padded with zeros, as the library does, once its output has been reserved.
class RowDecoder : public Pipeline {
  public:
    RowDecoder(const char* name, Pipeline* next, size_t stored_row, size_t out_row,
               ReserveOutput reserve)
        : Pipeline(name, next),
          stored_row_(stored_row),
          out_row_(out_row),
          reserve_(std::move(reserve)) {}

    void write(unsigned char const* data, size_t length) override {
        while (length > 0) {
            const size_t take = std::min(length, stored_row_ - row_.size());
            row_.insert(row_.end(), data, data + take);
            data += take;
            length -= take;
            if (row_.size() == stored_row_)
                end_row();
        }
    }

    void finish() override {
        if (!row_.empty()) {
            reserve_(out_row_);
            row_.resize(stored_row_, 0);
            end_row();
        }
        getNext()->finish();
    }

  protected:
    // Decodes one whole row (as stored) and hands its data on.
    virtual void decode_row(std::vector<unsigned char>& row) = 0;

  private:
    void end_row() {
        decode_row(row_);
        row_.clear();
    }

    size_t stored_row_;
    size_t out_row_;
    ReserveOutput reserve_;
    std::vector<unsigned char> row_;
};

int paeth(int left, int up, int up_left) {
    const int p = left + up - up_left;
    const int to_left = std::abs(p - left);
    const int to_up = std::abs(p - up);
    const int to_up_left = std::abs(p - up_left);
    if (to_left <= to_up && to_left <= to_up_left)
        return left;
    return to_up <= to_up_left ? up : up_left;
}

// Each stored row starts with its PNG filter type; the row above the first is zeros, and an
// unknown type leaves the row as it is.
class PngDecoder : public RowDecoder {
  public:
    PngDecoder(Pipeline* next, const PredictorLayout& layout, ReserveOutput reserve)
        : RowDecoder("png predictor", next, layout.row_bytes() + 1, layout.row_bytes(),
                     std::move(reserve)),
          pixel_bytes_(layout.pixel_bytes()) {}

  private:
    void decode_row(std::vector<unsigned char>& row) override {
        unsigned char* bytes = row.data() + 1;
        const size_t count = row.size() - 1;
        const auto up = [&](size_t i) -> int { return above_.empty() ? 0 : above_[i + 1]; };
        const auto left = [&](size_t i) -> int {
            return i >= pixel_bytes_ ? bytes[i - pixel_bytes_] : 0;
        };
        const auto up_left = [&](size_t i) -> int {
            return i >= pixel_bytes_ ? up(i - pixel_bytes_) : 0;
        };
        const unsigned char type = row.front();
        for (size_t i = 0; i < count; ++i) {
            int add = 0;
            if (type == 1)
                add = left(i);
            else if (type == 2)
                add = up(i);
            else if (type == 3)
                add = (left(i) + up(i)) / 2;
            else if (type == 4)
                add = paeth(left(i), up(i), up_left(i));
            bytes[i] = static_cast<unsigned char>(bytes[i] + add);
        }
        getNext()->write(bytes, count);
        above_.swap(row);
    }

    size_t pixel_bytes_;
    std::vector<unsigned char> above_;
};

// Each component of each pixel is stored as its difference from the same component of the pixel
// to its left, modulo 2^bits; samples are read high bit first, and the unused bits at the end of
// a row come out as zeros.
class TiffDecoder : public RowDecoder {
  public:
    TiffDecoder(Pipeline* next, const PredictorLayout& layout, ReserveOutput reserve)
        : RowDecoder("tiff predictor", next, layout.row_bytes(), layout.row_bytes(),
                     std::move(reserve)),
          layout_(layout) {}

  private:
    void decode_row(std::vector<unsigned char>& row) override {
        if (layout_.bits % 8 == 0)
            decode_bytes(row);
        else
            decode_bits(row);
        getNext()->write(row.data(), row.size());
    }

    // Samples of whole bytes, big-endian: each added to the one `colors` samples before it.
    void decode_bytes(std::vector<unsigned char>& row) const {
        const size_t width = layout_.bits / 8;
        const size_t distance = layout_.colors * width;
        const size_t end = layout_.columns * distance;
        for (size_t sample = distance; sample < end; sample += width) {
            unsigned carry = 0;
            for (size_t i = sample + width; i-- > sample;) {
                const unsigned sum = row[i] + row[i - distance] + carry;
                row[i] = static_cast<unsigned char>(sum);
                carry = sum >> 8;
            }
        }
    }

    void decode_bits(std::vector<unsigned char>& row) {
        const uint64_t bits = layout_.bits;
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        out_.assign(row.size(), 0);
        left_.assign(layout_.colors, 0);
        uint64_t at = 0;  // bit position, in the stored row and in the decoded one alike
        for (uint64_t column = 0; column < layout_.columns; ++column) {
            for (auto& left : left_) {
                left = (read_bits(row, at, bits) + left) & mask;
                write_bits(out_, at, bits, left);
                at += bits;
            }
        }
        row.swap(out_);
    }

    static uint64_t read_bits(const std::vector<unsigned char>& row, uint64_t at, uint64_t bits) {
        uint64_t value = 0;
        for (uint64_t i = at; i < at + bits; ++i)
            value = (value << 1) | ((row[i / 8] >> (7 - i % 8)) & 1u);
        return value;
    }

    static void write_bits(std::vector<unsigned char>& row, uint64_t at, uint64_t bits,
                           uint64_t value) {
        for (uint64_t i = 0; i < bits; ++i) {
            if ((value >> (bits - 1 - i)) & 1u)
                row[(at + i) / 8] |= static_cast<unsigned char>(0x80u >> ((at + i) % 8));
        }
    }

    PredictorLayout layout_;
    std::vector<unsigned char> out_;
    std::vector<uint64_t> left_;
};

}  // namespace

std::unique_ptr<Pipeline> make_predictor_decoder(int predictor, const PredictorLayout& layout,
                                                 Pipeline* next, ReserveOutput reserve) {
    const bool png = predictor >= 10 && predictor <= 15;
    if (!png && predictor != 2)
        throw std::runtime_error("unknown predictor " + std::to_string(predictor));
    if (layout.colors < 1)
        throw std::runtime_error("predictor with no colour components");
    const uint64_t bits = layout.bits;
    if (png ? (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            : (bits < 1 || bits > 32))
        throw std::runtime_error("predictor with " + std::to_string(bits) + " bits a component");
    // Rows the library cannot count in its own row size are refused as it refuses them.
    const uint64_t pixel_bits = layout.colors * bits;
    if (layout.colors > UINT_MAX || layout.columns < 1 ||
        layout.columns > uint64_t{8} * UINT_MAX / pixel_bits || layout.row_bytes() > UINT_MAX - 1)
        throw std::runtime_error("predictor with an invalid number of columns");
    if (png)
        return std::make_unique<PngDecoder>(next, layout, std::move(reserve));
    return std::make_unique<TiffDecoder>(next, layout, std::move(reserve));
}

}  // namespace orbel
