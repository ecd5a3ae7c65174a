/*
 * Joins a name to each absolute PATH folder and keeps the paths that exist; the program search
 * then takes the first of these it could run.
 */
#include "platform/program_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "domain/path_folders.hpp"

namespace orbel {

namespace fs = std::filesystem;

std::vector<fs::path> find_on_path(std::string_view name) {
    std::vector<fs::path> found;
    const char* path_value = std::getenv("PATH");
    // A name with a separator would reach outside the folder it is joined to.
    if (path_value == nullptr || name.empty() || name.find('/') != std::string_view::npos)
        return found;
    for (const auto& folder : absolute_path_folders(path_value)) {
        fs::path candidate = folder / name;
        // With an error code, a folder that cannot be looked into counts as no match instead of
        // throwing.
        std::error_code error;
        if (fs::exists(candidate, error))
            found.push_back(std::move(candidate));
    }
    return found;
}

std::optional<fs::path> find_program(std::string_view name) {
    for (auto& candidate : find_on_path(name)) {
        struct stat info {};
        // Directories usually pass the execute check too, hence the file type test. Links are
        // followed, so a link to a program counts.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return std::move(candidate);
    }
    return std::nullopt;
}

}  // namespace orbel
