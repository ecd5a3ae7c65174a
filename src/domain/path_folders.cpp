/*
 * Splits a PATH value at its colons and keeps the absolute folders.
 */
#include "domain/path_folders.hpp"

namespace orbel {

namespace fs = std::filesystem;

std::vector<fs::path> absolute_path_folders(std::string_view path_value) {
    std::vector<fs::path> folders;
    size_t start = 0;
    // With <= the entry after a trailing colon is visited too; it is empty, hence not absolute.
    while (start <= path_value.size()) {
        size_t end = path_value.find(':', start);
        if (end == std::string_view::npos)
            end = path_value.size();
        const fs::path folder(path_value.substr(start, end - start));
        if (folder.is_absolute())
            folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

}  // namespace orbel
