#pragma once
// Merging, splitting and reorganising PDFs.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

Status merge_pdfs(const std::vector<std::filesystem::path>& inputs,
                  const std::filesystem::path& output);
Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path& input,
                                                     const std::filesystem::path& folder);
// `pages` are 1-based page numbers in their new order.
Status organize_pdf(const std::filesystem::path& input, const std::vector<uint32_t>& pages,
                    int32_t rotation, const std::filesystem::path& output);

}  // namespace orbel
