/*
 * Gives tests scratch folders and whole-file access: a TempDir owns a fresh folder from
 * construction to destruction, and the free functions report failure by throwing.
 */
#include "support/test_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orbel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has filled in the X's in place, so the path is taken only after the call.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the increment that enters the folder, so 0500 becomes 0700 in time. Links
        // are skipped because permissions would follow them to targets outside.
        if (!it->is_symlink(ec) && it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The walk visits only what lies below the root, so the root is handled here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, such as a missing parent folder.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    // An empty file sets failbit on `buffer`, but str() still gives "".
    buffer << in.rdbuf();
    return buffer.str();
}

std::filesystem::path binary_dir() {
    return ORBEL_BINARY_DIR;
}

std::vector<std::string> file_names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting is bytewise, so "B" precedes "a".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orbel::test
