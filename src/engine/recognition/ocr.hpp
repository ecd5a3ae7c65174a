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

// A process that runs steps for another (the worker) can hold a recognition to its time from
// outside: Tesseract looks at its time only between words, and finding the lines before the
// first one can run far past it. Told the sentence and the moment the time is up before each
// recognition, and nothing (an empty sentence) after it. Set once; none by default.
using RecognitionDeadlineObserver = void (*)(const std::string& sentence,
                                             std::chrono::steady_clock::time_point ends_by);
void observe_recognition_deadlines(RecognitionDeadlineObserver observer);

// Fails with "Could not finish {path}: recognising its text took too long." past the time.
Result<std::string> recognize_text(const std::filesystem::path& path,
                                   const RecognitionTime& time = {});

// The recognition language: the first of the user's locale names ("de_DE.UTF-8", "de") whose
// language is installed, else English, else any installed language; none when nothing is.
std::optional<std::string> choose_ocr_language(const std::vector<std::string>& locale_names,
                                               const std::set<std::string>& installed);

}  // namespace orbel
