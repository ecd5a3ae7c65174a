#pragma once
// Writing archives the way the dispatch does, and reading them back: with libarchive, and with
// the programs users open them with.

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/result.hpp"

namespace orbel::test {

// Creates `output` (replacing one there) and writes the archive into it through its descriptor.
Status archive_to(const std::vector<std::filesystem::path>& files,
                  const std::filesystem::path& output, std::string_view format);

struct StoredEntry {
    std::string data;
    mode_t mode = 0;
    time_t mtime = 0;
    std::string link;  // what a link entry points to
};

// Everything an archive holds, in its order, read back with libarchive; names as raw bytes.
std::vector<std::pair<std::string, StoredEntry>> read_archive(const std::filesystem::path& path);

// Each entry's name and bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& path);

struct ToolRun {
    int exit_code = -1;  // -1 when it could not be started or was killed; 127: not found
    std::string output;  // standard output and error together
};

// Runs a program found on PATH with `args`, as a user would from a terminal.
ToolRun run_tool(const std::vector<std::string>& args);

}  // namespace orbel::test
