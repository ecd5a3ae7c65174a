/*
 * Decodes LZW data as a pipeline stage. Bytes gather in a small bit buffer until a whole code is
 * held; each code first completes the table entry begun by the code before it and is then spelled
 * out into an output buffer. That buffer goes to the next stage in pieces, and finish() must be
 * called to hand on the rest.
 */
#include "engine/pdf/lzw_decoder.hpp"

#include <stdexcept>
#include <string>

namespace orbel {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstEntry = 258;
constexpr uint32_t kTableEnd = 4096;
// Output is handed on in pieces of about this size.
constexpr size_t kOutputPiece = 65536;

}  // namespace

LzwDecoder::LzwDecoder(Pipeline* next, bool early_change)
    : Pipeline("lzw decode", next), early_change_(early_change) {
    table_.reserve(kTableEnd - kFirstEntry);
    // The buffer holds less than one piece before a code arrives and a string has at most 3839
    // bytes (entry 4095), so it does not need to grow.
    out_.reserve(kOutputPiece + kTableEnd);
}

void LzwDecoder::write(unsigned char const* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        bits_ = (bits_ << 8) | data[i];
        held_ += 8;
        // At most 7 bits stay behind after a code, fewer than the shortest width of 9, so one byte
        // completes at most one code.
        if (held_ >= width_) {
            held_ -= width_;
            take_code((bits_ >> held_) & ((1u << width_) - 1));
            bits_ &= (1u << held_) - 1;
            // Handed on as it grows: a few bytes of codes can spell megabytes.
            if (out_.size() >= kOutputPiece)
                flush();
        }
    }
}

void LzwDecoder::finish() {
    flush();
    getNext()->finish();
}

void LzwDecoder::flush() {
    if (out_.empty())
        return;
    getNext()->write(out_.data(), out_.size());
    out_.clear();
}

unsigned char LzwDecoder::first_byte(uint32_t code) const {
    return code < kClear ? static_cast<unsigned char>(code) : table_[code - kFirstEntry].first;
}

void LzwDecoder::take_code(uint32_t code) {
    if (ended_)
        return;
    if (code == kClear) {
        table_.clear();
        width_ = 9;
    } else if (code == kEnd) {
        ended_ = true;
    } else {
        const uint32_t next_code = kFirstEntry + static_cast<uint32_t>(table_.size());
        if (code > kEnd && code > next_code)
            throw std::runtime_error("LZWDecoder: bad code received");
        // The first code after a clear has no predecessor and adds no entry.
        if (last_ != kClear) {
            // The entry the encoder made after the previous code: that code's string and the
            // first byte of this one, which is its own first byte when this code is that entry.
            const unsigned char next = code == next_code ? first_byte(last_) : first_byte(code);
            // Codes 65, 258 on an empty table take this path: entry 258 becomes "AA" and is
            // emitted at once.
            if (next_code == kTableEnd)
                throw std::runtime_error("LZWDecoder: table full");
            const uint32_t length = last_ < kClear ? 1 : table_[last_ - kFirstEntry].length;
            table_.push_back({last_, next, first_byte(last_), length + 1});
            const uint32_t change_at = next_code + (early_change_ ? 1 : 0);
            // With early change, adding entry 510 gives 511 and the next code is read with 10
            // bits; without it, entry 511 does that.
            if (change_at == 511 || change_at == 1023 || change_at == 2047)
                ++width_;
        }
        // Catches 258 straight after a clear, when no entry was added.
        if (code > kEnd && code - kFirstEntry >= table_.size())
            throw std::runtime_error("LZWDecoder: table overflow");
        emit(code);
    }
    last_ = code;
}

void LzwDecoder::emit(uint32_t code) {
    if (code < kClear) {
        out_.push_back(static_cast<unsigned char>(code));
        return;
    }
    const Entry& entry = table_[code - kFirstEntry];
    scratch_.resize(entry.length);
    // The prefix chain runs from the last byte to the first, so the string is filled in backwards.
    for (uint32_t at = code, i = entry.length; i-- > 0;) {
        if (at < kClear) {
            scratch_[i] = static_cast<unsigned char>(at);
        } else {
            scratch_[i] = table_[at - kFirstEntry].last;
            at = table_[at - kFirstEntry].prefix;
        }
    }
    out_.insert(out_.end(), scratch_.begin(), scratch_.end());
}

}  // namespace orbel
