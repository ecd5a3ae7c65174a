#pragma once
// Text recognition of one image.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

// How long one recognition may take before it gives up: a fixed allowance, generous for a dense
// page scanned at 300 dpi on a slow machine, and more for every million pixels.
struct RecognitionTime {
    std::chrono::milliseconds base{std::chrono::seconds(60)};
    std::chrono::milliseconds per_megapixel{std::chrono::seconds(1)};

    std::chrono::milliseconds for_pixels(uint64_t pixels) const;
};

// Fails with "Could not finish {path}: recognising its text took too long." past the time.
Result<std::string> recognize_text(const std::filesystem::path& path,
                                   const RecognitionTime& time = {});

// The recognition language: the first of the user's locale names ("de_DE.UTF-8", "de") whose
// language is installed, else English, else any installed language; none when nothing is.
std::optional<std::string> choose_ocr_language(const std::vector<std::string>& locale_names,
                                               const std::set<std::string>& installed);

}  // namespace orbel
