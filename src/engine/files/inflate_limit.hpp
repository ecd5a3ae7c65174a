#pragma once
// How far a compressed part of a document (a PDF stream, the XML of a DOCX or ODT) may inflate.
// Real documents stay well inside these bounds; a few megabytes built to inflate to gigabytes do
// not, and are refused before they take the machine's memory. As zip-bomb guards do, the bound is
// both absolute and a ratio to the compressed size, with a floor so that small, very regular
// parts are never refused for their ratio alone.

#include <algorithm>
#include <cstdint>
#include <string>

namespace orbel {

struct InflateLimit {
    uint64_t most = uint64_t{256} << 20;  // bytes, whatever the compressed size
    uint64_t ratio = 100;                 // times the compressed size
    uint64_t floor = uint64_t{16} << 20;  // bytes always allowed below `most`

    // The inflated size allowed for a part stored in `compressed` bytes.
    uint64_t allowed(uint64_t compressed) const {
        const uint64_t by_ratio = compressed > most / ratio ? most : compressed * ratio;
        return std::min(most, std::max(std::min(floor, most), by_ratio));
    }

    // Why a part that passed its allowance is refused: "inflates past 256 MB" when the absolute
    // bound stopped it, else "inflates more than 100-fold".
    std::string excess_text(uint64_t compressed) const {
        if (allowed(compressed) >= most)
            return "inflates past " + std::to_string(most >> 20) + " MB";
        return "inflates more than " + std::to_string(ratio) + "-fold";
    }
};

}  // namespace orbel
