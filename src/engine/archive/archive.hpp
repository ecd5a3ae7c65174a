#pragma once
// Zip, tar and gzip-compressed tar archives of files and folders.

#include <filesystem>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

// Writes the archive of `files` into `fd`, the open, empty file reserved under `path`; the name
// is never opened again, and serves only in sentences and to keep the archive out of itself.
// `format` is "zip", "tar" or "tgz". On failure the caller takes the file back.
Status create_archive(const std::vector<std::filesystem::path>& files,
                      const std::filesystem::path& path, int fd, std::string_view format);

}  // namespace orbel
