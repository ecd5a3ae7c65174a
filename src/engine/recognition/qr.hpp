#pragma once
// Reading the QR codes of one image.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

Result<std::vector<std::string>> read_qr_codes(const std::filesystem::path& path);

}  // namespace orbel
