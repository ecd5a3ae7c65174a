#include "engine/pdf/inflation_guard.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include "engine/files/inflate_limit.hpp"
#include "engine/pdf/document.hpp"

namespace orbel {

namespace {

// The bound of every stream the library inflates: that of a page's contents, the largest part
// a real document inflates.
constexpr InflateLimit kLibraryLimit{};

thread_local InflationWatch* current_watch = nullptr;

// Hands bytes on to `next`; an allocation failing there is noted before it goes on.
void pass_on(Pipeline* next, const unsigned char* data, size_t length) {
    try {
        next->write(data, length);
    } catch (const std::bad_alloc&) {
        InflationWatch::note_out_of_memory();
        throw;
    }
}

// The PNG (10 to 15) and TIFF (2, eight bits a component) predictors that cross-reference streams
// and some images use.
class PredictorDecoder : public Pipeline {
  public:
    PredictorDecoder(Pipeline* next, int predictor, size_t row_bytes, size_t pixel_bytes)
        : Pipeline("predictor", next),
          png_(predictor >= 10),
          row_bytes_(row_bytes),
          pixel_bytes_(pixel_bytes),
          previous_(row_bytes, 0) {
        row_.reserve(row_bytes + 1);
    }

    void write(unsigned char const* data, size_t length) override {
        const size_t stored_row = row_bytes_ + (png_ ? 1 : 0);
        for (size_t i = 0; i < length; ++i) {
            row_.push_back(data[i]);
            if (row_.size() == stored_row)
                emit_row();
        }
    }

    void finish() override {
        if (!row_.empty())
            emit_row();
        getNext()->finish();
    }

  private:
    void emit_row() {
        std::vector<unsigned char> out(row_.begin() + (png_ ? 1 : 0), row_.end());
        if (png_)
            unfilter_png(row_.front(), out);
        else
            for (size_t i = pixel_bytes_; i < out.size(); ++i)
                out[i] = static_cast<unsigned char>(out[i] + out[i - pixel_bytes_]);
        pass_on(getNext(), out.data(), out.size());
        std::copy(out.begin(), out.end(), previous_.begin());
        row_.clear();
    }

    void unfilter_png(unsigned char type, std::vector<unsigned char>& row) const {
        for (size_t i = 0; i < row.size(); ++i) {
            const int left = i >= pixel_bytes_ ? row[i - pixel_bytes_] : 0;
            const int up = previous_[i];
            const int up_left = i >= pixel_bytes_ ? previous_[i - pixel_bytes_] : 0;
            int add = 0;
            switch (type) {
                case 1:
                    add = left;
                    break;
                case 2:
                    add = up;
                    break;
                case 3:
                    add = (left + up) / 2;
                    break;
                case 4:
                    add = paeth(left, up, up_left);
                    break;
                default:
                    break;
            }
            row[i] = static_cast<unsigned char>(row[i] + add);
        }
    }

    static int paeth(int a, int b, int c) {
        const int p = a + b - c;
        const int pa = std::abs(p - a);
        const int pb = std::abs(p - b);
        const int pc = std::abs(p - c);
        if (pa <= pb && pa <= pc)
            return a;
        return pb <= pc ? b : c;
    }

    bool png_;
    size_t row_bytes_;
    size_t pixel_bytes_;
    std::vector<unsigned char> row_;
    std::vector<unsigned char> previous_;
};

// Inflates a zlib stream, refusing to make more than kLibraryLimit allows for what the file
// stores. Damaged data after some output ends the stream, as the library's own decoder does.
class BoundedInflate : public Pipeline {
  public:
    explicit BoundedInflate(Pipeline* next) : Pipeline("bounded inflate", next) {
        if (inflateInit(&stream_) != Z_OK)
            throw std::runtime_error("flate: could not start inflating");
        // Deflated data deflated again inflates a thousandfold twice over: the later stage is
        // measured against what this one reads.
        if (auto* later = dynamic_cast<BoundedInflate*>(next))
            later->source_ = this;
    }
    ~BoundedInflate() override { inflateEnd(&stream_); }

    void write(unsigned char const* data, size_t length) override {
        consumed_ += length;
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(length);
        inflate_available(Z_NO_FLUSH);
    }

    void finish() override {
        inflate_available(Z_FINISH);
        getNext()->finish();
    }

  private:
    void inflate_available(int flush) {
        while (!ended_ && (stream_.avail_in > 0 || flush == Z_FINISH)) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int status = inflate(&stream_, flush);
            const size_t made = buffer_.size() - stream_.avail_out;
            if (made > 0)
                hand_on(made);
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status == Z_BUF_ERROR) {
                if (made == 0)
                    return;  // needs more input, or the stream was cut short
            } else if (status != Z_OK) {
                throw std::runtime_error(std::string("flate: inflate: ") +
                                         (stream_.msg != nullptr ? stream_.msg : "damaged data"));
            }
        }
    }

    uint64_t stored() const { return source_ != nullptr ? source_->stored() : consumed_; }

    void hand_on(size_t made) {
        produced_ += made;
        if (produced_ > kLibraryLimit.allowed(stored())) {
            const std::string why = "a compressed stream " + kLibraryLimit.excess_text(stored());
            InflationWatch::note_refusal(why);
            throw std::length_error(why);
        }
        pass_on(getNext(), buffer_.data(), made);
    }

    z_stream stream_{};
    std::array<unsigned char, 65536> buffer_{};
    uint64_t consumed_ = 0;
    uint64_t produced_ = 0;
    bool ended_ = false;
    const BoundedInflate* source_ = nullptr;
};

// The library's FlateDecode filter, replaced by the bounded one.
class BoundedFlateFilter : public QPDFStreamFilter {
  public:
    bool setDecodeParms(QPDFObjectHandle parms) override {
        if (parms.isNull())
            return true;
        if (!parms.isDictionary())
            return false;
        const auto number = [&](const char* key, long long fallback) {
            auto value = parms.getKey(key);
            return value.isInteger() ? value.getIntValue() : fallback;
        };
        predictor_ = static_cast<int>(number("/Predictor", 1));
        const long long colors = number("/Colors", 1);
        const long long bits = number("/BitsPerComponent", 8);
        const long long columns = number("/Columns", 1);
        if (predictor_ == 1)
            return true;
        const bool png = predictor_ >= 10 && predictor_ <= 15;
        const bool tiff = predictor_ == 2 && bits == 8;
        if ((!png && !tiff) || colors < 1 || colors > 64 || columns < 1 || columns > (1 << 24) ||
            (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
            return false;
        const auto row_bits = static_cast<uint64_t>(columns * colors * bits);
        row_bytes_ = static_cast<size_t>((row_bits + 7) / 8);
        pixel_bytes_ = static_cast<size_t>(std::max<long long>(1, (colors * bits + 7) / 8));
        return true;
    }

    Pipeline* getDecodePipeline(Pipeline* next) override {
        if (predictor_ != 1) {
            predictor_stage_ =
                std::make_unique<PredictorDecoder>(next, predictor_, row_bytes_, pixel_bytes_);
            next = predictor_stage_.get();
        }
        inflate_stage_ = std::make_unique<BoundedInflate>(next);
        return inflate_stage_.get();
    }

  private:
    int predictor_ = 1;
    size_t row_bytes_ = 0;
    size_t pixel_bytes_ = 1;
    std::unique_ptr<PredictorDecoder> predictor_stage_;
    std::unique_ptr<BoundedInflate> inflate_stage_;
};

void install_bounded_decoder() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QPDF::registerStreamFilter("/FlateDecode",
                                   [] { return std::make_shared<BoundedFlateFilter>(); });
    });
}

}  // namespace

InflationWatch::InflationWatch() : outer_(current_watch) {
    install_bounded_decoder();
    current_watch = this;
}

InflationWatch::~InflationWatch() {
    current_watch = outer_;
}

void InflationWatch::note_refusal(const std::string& why) {
    for (auto* watch = current_watch; watch != nullptr; watch = watch->outer_) {
        if (!watch->refusal_)
            watch->refusal_ = why;
    }
}

void InflationWatch::note_out_of_memory() {
    for (auto* watch = current_watch; watch != nullptr; watch = watch->outer_)
        watch->out_of_memory_ = true;
}

void InflationWatch::throw_if_out_of_memory() const {
    if (out_of_memory_)
        throw std::bad_alloc();
}

std::string InflationWatch::cause_of(const std::exception& error) const {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        throw std::bad_alloc();
    throw_if_out_of_memory();
    if (refusal_)
        return *refusal_;
    return describe_exception(error);
}

}  // namespace orbel
