/*
 * Checks how a colon-separated PATH value becomes a list of folders: empty and relative entries
 * are dropped, order is kept and a trailing slash survives, so "/a::b:./c:../d:/e/" gives "/a" and
 * "/e/".
 */
#include "domain/path_folders.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbel {
namespace {

namespace fs = std::filesystem;

TEST(PathFolders, OnlyAbsoluteFoldersOfPathAreSearched) {
    struct Case {
        std::string path;
        std::vector<fs::path> folders;
    };
    const Case cases[] = {
        {"/usr/bin:/bin", {"/usr/bin", "/bin"}}, {"", {}}, {".", {}}, {":/bin:", {"/bin"}},
        {"/a::b:./c:../d:/e/", {"/a", "/e/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolute_path_folders(c.path), c.folders) << c.path;
}

}  // namespace
}  // namespace orbel
