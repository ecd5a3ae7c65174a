#pragma once
// The conversion dispatch: every selected file to one target format.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/item_result.hpp"
#include "domain/items.hpp"
#include "domain/result.hpp"

namespace orbel {

ItemResult convert_files(const std::vector<std::filesystem::path>& files, const FileFormat& target,
                         const ConvertOptions& options);
// `extension` is the source's lower-case extension.
Result<std::string> read_source_text(const std::filesystem::path& file, std::string_view extension);

}  // namespace orbel
