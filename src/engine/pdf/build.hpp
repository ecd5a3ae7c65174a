#pragma once
// Building a PDF from images.

#include <filesystem>
#include <vector>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

Status images_to_pdf(const std::vector<std::filesystem::path>& images,
                     const ReservedOutput& output);

}  // namespace orbel
