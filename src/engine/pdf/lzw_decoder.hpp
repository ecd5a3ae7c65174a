#pragma once
// The LZWDecode filter, decoding as the PDF object library does (its own decoder is not part of
// its public interface): codes of 9 to 12 bits, high bit first; 256 clears the table, 257 ends
// the data and whatever follows is ignored; the code width grows one code early unless
// /EarlyChange is 0; a code past the table, or a table that would pass 4096 entries, is an error.

#include <cstdint>
#include <vector>

#include <qpdf/Pipeline.hh>

namespace orbel {

class LzwDecoder : public Pipeline {
  public:
    LzwDecoder(Pipeline* next, bool early_change);

    void write(unsigned char const* data, size_t length) override;
    void finish() override;

  private:
    // A table entry: the entry it extends (or a byte below 256), its last byte, its length.
    struct Entry {
        uint32_t prefix;
        unsigned char last;
        unsigned char first;
        uint32_t length;
    };

    void take_code(uint32_t code);
    unsigned char first_byte(uint32_t code) const;
    void emit(uint32_t code);
    void flush();

    bool early_change_;
    uint32_t bits_ = 0;  // bits not yet taken, high bits first
    uint32_t held_ = 0;  // how many
    uint32_t width_ = 9;
    uint32_t last_ = 256;  // the previous code; 256 after a clear
    bool ended_ = false;
    std::vector<Entry> table_;  // codes from 258 on
    std::vector<unsigned char> out_;
    std::vector<unsigned char> scratch_;
};

}  // namespace orbel
