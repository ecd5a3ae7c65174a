#pragma once
// Merging, splitting and reorganising PDFs.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

Status merge_pdfs(const std::vector<std::filesystem::path>& inputs, const ReservedOutput& output);
// Writes every page as a PDF of its own into `folder`; on failure none of them is left.
Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path& input,
                                                     const std::filesystem::path& folder);
// `pages` are 1-based page numbers in their new order.
Status organize_pdf(const std::filesystem::path& input, const std::vector<uint32_t>& pages,
                    int32_t rotation, const ReservedOutput& output);

}  // namespace orbel
