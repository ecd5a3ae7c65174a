/*
 * Checks how a program name is looked up through PATH, with real files in a temporary folder and
 * the process's own environment. PATH and the working folder are shared by the whole process, so a
 * guard object puts both back when the test ends. The test starts inside the temporary folder,
 * which makes relative entries point at real programs that must still be ignored.
 */
#include "platform/program_search.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// Restores PATH and the working folder when a test ends.
class PathScope {
  public:
    PathScope() : working_(fs::current_path()) {
        if (const char* old = getenv("PATH"))
            saved_ = old;
    }
    ~PathScope() {
        fs::current_path(working_);
        if (saved_)
            setenv("PATH", saved_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

  private:
    fs::path working_;
    // Empty when PATH was not set at all, which the destructor restores with unsetenv rather than
    // an empty PATH.
    std::optional<std::string> saved_;
};

void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
}

TEST(ProgramSearch, FindsTheFirstExecutableAndNeverOneBelowTheWorkingFolder) {
    const PathScope scope;
    test::TempDir dir;
    make_program(dir / "tool");          // reached only through ".", "" or "rel"
    make_program(dir / "rel" / "tool");  // reached only through a relative entry
    make_program(dir / "plain" / "tool", fs::perms::owner_read);  // not executable
    make_program(dir / "bin" / "tool");
    fs::current_path(dir.path());

    // Of the six entries only the two absolute ones count: find_on_path lists both files, while
    // find_program skips the unexecutable one in plain and answers bin.
    setenv("PATH",
           (".::rel:./rel:" + (dir / "plain").string() + ":" + (dir / "bin").string()).c_str(), 1);
    EXPECT_EQ(find_on_path("tool"),
              (std::vector<fs::path>{dir / "plain" / "tool", dir / "bin" / "tool"}));
    EXPECT_EQ(find_program("tool"), dir / "bin" / "tool");
    EXPECT_FALSE(find_program("rel/tool"));  // a name never reaches into a sub-folder

    for (const char* only_relative : {".", "", "rel:./rel"}) {
        setenv("PATH", only_relative, 1);
        EXPECT_FALSE(find_program("tool")) << only_relative;
    }
    unsetenv("PATH");  // no default list is assumed
    EXPECT_FALSE(find_program("tool"));
    EXPECT_FALSE(find_program("sh"));
}

}  // namespace
}  // namespace orbel
