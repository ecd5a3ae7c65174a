#pragma once
// Building a PDF from images.

#include <filesystem>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

Status images_to_pdf(const std::vector<std::filesystem::path>& images,
                     const std::filesystem::path& output);

}  // namespace orbel
