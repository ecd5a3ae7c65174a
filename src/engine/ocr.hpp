#pragma once
// Text recognition of one image.

#include <filesystem>
#include <string>

#include "domain/result.hpp"

namespace orbel {

Result<std::string> recognize_text(const std::filesystem::path& path);

}  // namespace orbel
