#pragma once
// Text recognition of one image.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

Result<std::string> recognize_text(const std::filesystem::path& path);

// The recognition language: the first of the user's locale names ("de_DE.UTF-8", "de") whose
// language is installed, else English, else any installed language; none when nothing is.
std::optional<std::string> choose_ocr_language(const std::vector<std::string>& locale_names,
                                               const std::set<std::string>& installed);

}  // namespace orbel
