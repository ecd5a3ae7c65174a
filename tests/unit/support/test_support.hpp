#pragma once
// Small helpers shared by the unit tests: a temporary folder that cleans up after itself and
// whole-file reads and writes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The names of the entries of a folder, sorted.
std::vector<std::string> file_names_in(const std::filesystem::path& dir);

// Where the build puts its products (the orbel executable, libpdfium.so).
std::filesystem::path binary_dir();

}  // namespace orbel::test
