#pragma once
// Zip, tar and gzip-compressed tar archives of files and folders.

#include <filesystem>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

// `format` is "zip", "tar" or "tgz". On failure the caller deletes `path`.
Status create_archive(const std::vector<std::filesystem::path>& files,
                      const std::filesystem::path& path, std::string_view format);

}  // namespace orbel
