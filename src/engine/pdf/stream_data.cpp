#include "engine/pdf/stream_data.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace orbel {
namespace {

// Counts the bytes piped through it and keeps none.
class ByteCounter : public Pipeline {
  public:
    ByteCounter() : Pipeline("stream size", nullptr) {}
    void write(unsigned char const*, size_t length) override { count_ += length; }
    void finish() override {}
    uint64_t count() const { return count_; }

  private:
    uint64_t count_ = 0;
};

// Appends what is piped through it to `out` until `out` would pass `bound`, then stops the
// decoding by throwing (the library catches it and reports the stream as failed).
class BoundedSink : public Pipeline {
  public:
    BoundedSink(std::string& out, uint64_t bound)
        : Pipeline("bounded stream data", nullptr), out_(out), bound_(bound) {}
    void write(unsigned char const* data, size_t length) override {
        if (length > bound_ - std::min<uint64_t>(bound_, out_.size())) {
            passed_ = true;
            throw std::length_error("stream data past its bound");
        }
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    bool passed() const { return passed_; }

  private:
    std::string& out_;
    uint64_t bound_;
    bool passed_ = false;
};

uint64_t stored_size(QPDFObjectHandle stream) {
    ByteCounter counter;
    stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_none, true);
    return counter.count();
}

// Appends the decoded data of `stream` to `out`, which may grow to `page_bound` at most.
void append_decoded(QPDFObjectHandle stream, const InflateLimit& limit, uint64_t page_bound,
                    std::string& out) {
    const uint64_t compressed = stored_size(stream);
    const uint64_t own_bound = out.size() + limit.allowed(compressed);
    BoundedSink sink(out, std::min(page_bound, own_bound));
    const bool decoded = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true);
    if (sink.passed() && page_bound < own_bound)
        throw std::runtime_error("a page's contents inflate past " +
                                 std::to_string(page_bound >> 20) + " MB");
    if (sink.passed())
        throw std::runtime_error("a compressed stream " + limit.excess_text(compressed));
    if (!decoded)
        throw std::runtime_error("errors while decoding stream " + stream.getObjGen().unparse(' '));
}

}  // namespace

std::string bounded_stream_data(QPDFObjectHandle stream, const InflateLimit& limit) {
    std::string data;
    append_decoded(stream, limit, limit.most, data);
    return data;
}

std::string bounded_page_contents(QPDFPageObjectHelper& page, const InflateLimit& limit) {
    std::string contents;
    for (auto& stream : page.getPageContents()) {
        if (!contents.empty() && contents.back() != '\n')
            contents += '\n';
        append_decoded(stream, limit, limit.most, contents);
    }
    return contents;
}

}  // namespace orbel
