#include "engine/pdf/bounded_filters.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include "engine/files/inflate_limit.hpp"
#include "engine/pdf/inflation_guard.hpp"
#include "engine/pdf/lzw_decoder.hpp"
#include "engine/pdf/predictors.hpp"

namespace orbel {

namespace {

// The bound of every stage of every stream the library decodes: that of a page's contents, the
// largest part a real document inflates.
constexpr InflateLimit kStageLimit{};

[[noreturn]] void refuse(const std::string& why) {
    InflationWatch::note_refusal(why);
    throw std::length_error(why);
}

// Runs `step`, which hands data on down the chain; an allocation failing there is noted before
// it goes on, since the library takes any exception for damaged data.
template <class Step>
void noting_memory(Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        InflationWatch::note_out_of_memory();
        throw;
    }
}

void pass_on(Pipeline* next, const unsigned char* data, size_t length) {
    noting_memory([&] { next->write(data, length); });
}

void finish_next(Pipeline* next) {
    noting_memory([&] { next->finish(); });
}

// The bytes a stream stores. A filter that follows another in the chain counts against what
// the first one read from the file, not against what the one before it made: deflated data
// deflated again would otherwise inflate a hundredfold twice over.
class StoredBytes {
  public:
    void add(size_t length) { read_ += length; }
    void follow(const StoredBytes* earlier) { earlier_ = earlier; }
    uint64_t count() const { return earlier_ != nullptr ? earlier_->count() : read_; }

  private:
    uint64_t read_ = 0;
    const StoredBytes* earlier_ = nullptr;
};

// The first stage of a bounded filter: counts what the filter reads.
class Intake : public Pipeline {
  public:
    Intake(Pipeline* next, StoredBytes& stored)
        : Pipeline("stream intake", next), stored_(stored) {}

    void write(unsigned char const* data, size_t length) override {
        stored_.add(length);
        pass_on(getNext(), data, length);
    }
    void finish() override { finish_next(getNext()); }

    StoredBytes& stored() { return stored_; }

  private:
    StoredBytes& stored_;
};

// Follows a stage that may make more than it reads, and stops the stream once that stage has
// made more than the stream may inflate to.
class OutputMeter : public Pipeline {
  public:
    OutputMeter(Pipeline* next, const StoredBytes& stored)
        : Pipeline("stream output meter", next), stored_(stored) {}

    void write(unsigned char const* data, size_t length) override {
        reserve(length);
        made_ += length;
        pass_on(getNext(), data, length);
    }
    void finish() override { finish_next(getNext()); }

    // Throws, noting the refusal, when `more` bytes would take the stage past its bound.
    void reserve(uint64_t more) const {
        const uint64_t stored = stored_.count();
        if (more > kStageLimit.allowed(stored) - std::min(made_, kStageLimit.allowed(stored)))
            refuse("a compressed stream " + kStageLimit.excess_text(stored));
    }

  private:
    const StoredBytes& stored_;
    uint64_t made_ = 0;
};

// A filter whose decoding stage may expand: the chain it builds is
// Intake → decoder → OutputMeter [→ predictor → OutputMeter] → next.
class BoundedFilter : public QPDFStreamFilter {
  public:
    Pipeline* getDecodePipeline(Pipeline* next) final {
        auto* later = dynamic_cast<Intake*>(next);
        if (predictor_ != 1) {
            auto* meter = add(std::make_unique<OutputMeter>(next, stored_));
            next = add(make_predictor_decoder(predictor_, predictor_layout(), meter,
                                              [meter](uint64_t more) { meter->reserve(more); }));
        }
        Pipeline* decoder = add(make_decoder(add(std::make_unique<OutputMeter>(next, stored_))));
        auto* intake = add(std::make_unique<Intake>(decoder, stored_));
        if (later != nullptr)
            later->stored().follow(&stored_);
        return intake;
    }

  protected:
    // The library's decoding stage (or ours where it keeps its own to itself), writing to `next`.
    virtual std::unique_ptr<Pipeline> make_decoder(Pipeline* next) = 0;

    // The /DecodeParms of FlateDecode and LZWDecode, taken as the library takes them: the
    // stream cannot be decoded for a predictor it does not know, a value that is no integer, or
    // a predictor without /Columns.
    bool take_predictor_parms(QPDFObjectHandle parms, bool lzw) {
        if (parms.isNull())
            return true;
        bool known = true;
        for (const auto& key : parms.getKeys()) {
            auto value = parms.getKey(key);
            const bool counted = key == "/Predictor" || key == "/Columns" || key == "/Colors" ||
                                 key == "/BitsPerComponent" || (lzw && key == "/EarlyChange");
            if (!counted)
                continue;
            if (!value.isInteger()) {
                known = false;
                continue;
            }
            const int number = value.getIntValueAsInt();
            if (key == "/Predictor") {
                predictor_ = number;
                known = known && (number == 1 || number == 2 || (number >= 10 && number <= 15));
            } else if (key == "/Columns") {
                columns_ = number;
            } else if (key == "/Colors") {
                colors_ = number;
            } else if (key == "/BitsPerComponent") {
                bits_ = number;
            } else {
                early_change_ = number == 1;
                known = known && (number == 0 || number == 1);
            }
        }
        return known && !(predictor_ > 1 && columns_ == 0);
    }

    bool early_change() const { return early_change_; }

  private:
    template <class Stage>
    Stage* add(std::unique_ptr<Stage> stage) {
        Stage* raw = stage.get();
        stages_.push_back(std::move(stage));
        return raw;
    }

    PredictorLayout predictor_layout() const {
        if (columns_ < 0 || colors_ < 0 || bits_ < 0)
            throw std::runtime_error("predictor with a negative /DecodeParms value");
        return {static_cast<uint64_t>(columns_), static_cast<uint64_t>(colors_),
                static_cast<uint64_t>(bits_)};
    }

    StoredBytes stored_;
    std::vector<std::unique_ptr<Pipeline>> stages_;
    int predictor_ = 1;
    int columns_ = 0;
    int colors_ = 1;
    int bits_ = 8;
    bool early_change_ = true;
};

class BoundedFlate : public BoundedFilter {
  public:
    bool setDecodeParms(QPDFObjectHandle parms) override {
        return take_predictor_parms(parms, false);
    }

  private:
    std::unique_ptr<Pipeline> make_decoder(Pipeline* next) override {
        // The library's inflater: it takes a wrong checksum at the end for the end of the data.
        return std::make_unique<Pl_Flate>("stream inflate", next, Pl_Flate::a_inflate);
    }
};

class BoundedLzw : public BoundedFilter {
  public:
    bool setDecodeParms(QPDFObjectHandle parms) override {
        return take_predictor_parms(parms, true);
    }

  private:
    std::unique_ptr<Pipeline> make_decoder(Pipeline* next) override {
        return std::make_unique<LzwDecoder>(next, early_change());
    }
};

class BoundedRunLength : public BoundedFilter {
  public:
    // As the library's: decoded only where specialized compression is.
    bool isSpecializedCompression() override { return true; }

  private:
    std::unique_ptr<Pipeline> make_decoder(Pipeline* next) override {
        return std::make_unique<Pl_RunLength>("runlength decode", next, Pl_RunLength::a_decode);
    }
};

}  // namespace

void install_bounded_filters() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QPDF::registerStreamFilter("/FlateDecode", [] { return std::make_shared<BoundedFlate>(); });
        QPDF::registerStreamFilter("/LZWDecode", [] { return std::make_shared<BoundedLzw>(); });
        QPDF::registerStreamFilter("/RunLengthDecode",
                                   [] { return std::make_shared<BoundedRunLength>(); });
    });
}

}  // namespace orbel
