// The desktop actions on a private X display and session bus, checked from the outside: another
// X client reads the clipboard, a stand-in file manager answers on the bus, a stand-in terminal
// records where it was started.
#include "platform/shell_actions.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.hpp"
#include "file_manager_stand_in.hpp"
#include "shell/main_thread.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::DesktopSession;
using test::FileManagerStandIn;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

std::string clipboard(const std::string& target) {
    return test::run_while_iterating({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The local path a file:// URI names, or "" when it names none.
std::string path_of_uri(const std::string& uri) {
    g_autofree char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    return path == nullptr ? std::string() : std::string(path);
}

void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

// Runs `action` on a worker thread while the main thread keeps its loop turning, as the program
// does while an item run works.
template <class Action>
auto on_worker(Action action) {
    std::optional<decltype(action())> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result.emplace(action());
        done = true;
    });
    EXPECT_TRUE(test::iterate_until([&] { return done.load(); }));
    worker.join();
    return std::move(*result);
}

class ShellActions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { DesktopSession::get(); }
    TempDir dir_;
};

TEST_F(ShellActions, MainThreadWork_RunsOnTheMainThreadFromAnyThread) {
    const auto main_id = std::this_thread::get_id();
    auto where = [] { return std::this_thread::get_id(); };

    EXPECT_EQ(shell::run_on_main_thread(where), main_id);
    const auto from_worker = on_worker([&] { return shell::run_on_main_thread(where); });
    EXPECT_EQ(from_worker, main_id);
}

TEST_F(ShellActions, CopyFiles_OffersTheFilesAsAFileManagerPastesThem) {
    const std::vector<fs::path> files = {dir_ / "a b.png", dir_ / "ünï & 'x' 100%.txt"};
    for (const auto& file : files) {
        test::write_file(file, "x");
    }

    // From a worker thread, as an item run calls it.
    const Status copied = on_worker([&] { return copy_files_to_clipboard(files); });
    ASSERT_TRUE(copied.ok()) << copied.error();

    const auto targets = split(clipboard("TARGETS"), "\n");
    EXPECT_THAT(targets, IsSupersetOf({"x-special/gnome-copied-files", "text/uri-list"}));

    const auto gnome = split(clipboard("x-special/gnome-copied-files"), "\n");
    ASSERT_EQ(gnome.size(), 3u);
    EXPECT_EQ(gnome[0], "copy");
    EXPECT_EQ(path_of_uri(gnome[1]), files[0].string());
    EXPECT_EQ(path_of_uri(gnome[2]), files[1].string());

    const auto uri_list = split(clipboard("text/uri-list"), "\r\n");
    ASSERT_EQ(uri_list.size(), 3u);
    EXPECT_EQ(uri_list[0], gnome[1]);
    EXPECT_EQ(uri_list[1], gnome[2]);
    EXPECT_EQ(uri_list[2], "");
}

TEST_F(ShellActions, CopyFiles_NothingToCopyLeavesTheClipboard) {
    ASSERT_TRUE(copy_paths_as_text({"keep me"}).ok());

    const Status copied = copy_files_to_clipboard({});
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), "Nothing to copy.");
    EXPECT_EQ(clipboard("UTF8_STRING"), "keep me");
}

TEST_F(ShellActions, CopyPaths_JoinsLinesWithLineFeedsOnly) {
    struct Case {
        std::vector<fs::path> paths;
        std::string text;
    };
    const Case cases[] = {
        {{"/a/one.png", "/b/two words.jpg", "/c/three"}, "/a/one.png\n/b/two words.jpg\n/c/three"},
        {{"/only"}, "/only"},
        {{std::string("/bad\xff.txt"), "/ok"}, "/bad\xEF\xBF\xBD.txt\n/ok"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const Status copied = on_worker([&] { return copy_paths_as_text(c.paths); });
        ASSERT_TRUE(copied.ok()) << copied.error();
        EXPECT_EQ(clipboard("UTF8_STRING"), c.text);
    }
}

TEST_F(ShellActions, Reveal_AsksTheFileManagerToSelectOnlyTheFirstPath) {
    FileManagerStandIn file_manager(DesktopSession::get().bus_address());
    const std::vector<fs::path> outputs = {dir_ / "first & 'one'.png", dir_ / "second.png",
                                           dir_ / "third.png"};

    const Status revealed = on_worker([&] { return reveal_in_file_manager(outputs); });
    ASSERT_TRUE(revealed.ok()) << revealed.error();

    const auto calls = file_manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].uris.size(), 1u);
    EXPECT_EQ(path_of_uri(calls[0].uris[0]), outputs[0].string());
    EXPECT_EQ(calls[0].startup_id, "");

    const Status nothing = reveal_in_file_manager({});
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error(), "Nothing to reveal");
    EXPECT_EQ(file_manager.calls().size(), 1u);
}

TEST_F(ShellActions, Reveal_WithoutAFileManagerOnTheBusOpensTheFolder) {
    // The desktop's default handler for folders is a stand-in that records what it was given.
    const DesktopSession& session = DesktopSession::get();
    fs::create_directories(session.data_home() / "applications");
    const fs::path record = dir_ / "opened";
    const fs::path opener = dir_ / "opener";
    write_script(opener, "printf '%s' \"$1\" > '" + record.string() + "'");
    test::write_file(session.data_home() / "applications" / "orbel-test-opener.desktop",
                     "[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\n"
                     "MimeType=inode/directory;\nExec=" +
                         opener.string() + " %u\n");
    test::write_file(session.config_home() / "mimeapps.list",
                     "[Default Applications]\ninode/directory=orbel-test-opener.desktop\n");
    const fs::path folder = dir_ / "out folder";
    fs::create_directories(folder);

    const Status revealed = reveal_in_file_manager({folder / "result.png", dir_ / "other.png"});
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    // The launcher hands a local folder over as a URI or as a plain path.
    const std::string opened = test::wait_for_file(record);
    EXPECT_EQ(opened.starts_with("file:") ? path_of_uri(opened) : opened, folder.string());
}

TEST_F(ShellActions, Terminal_StartsInExactlyTheFolderWhateverItsName) {
    const fs::path record = dir_ / "cwd";
    // Chosen through a link, as Debian's x-terminal-emulator is, to a wrapper script: the status
    // names the terminal itself.
    const fs::path terminal = dir_ / "myterm.wrapper";
    write_script(terminal, "pwd -P > '" + record.string() + "'");
    fs::create_symlink(terminal, dir_ / "x-terminal-emulator");
    const fs::path folder = dir_ / "it's 100% & $HOME `true` \"done\"";
    fs::create_directories(folder);
    setenv("ORBEL_TERMINAL", (dir_ / "x-terminal-emulator").c_str(), 1);

    const auto opened = on_worker([&] { return open_terminal_at(folder); });
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, "myterm");
    EXPECT_EQ(test::wait_for_file(record), fs::canonical(folder).string() + "\n");

    // An empty folder, the folder of a relative file name, is the program's working directory.
    fs::remove(record);
    ASSERT_TRUE(open_terminal_at(fs::path()).ok());
    EXPECT_EQ(test::wait_for_file(record), fs::canonical(fs::current_path()).string() + "\n");

    // A folder that does not exist starts nothing and says why.
    fs::remove(record);
    const auto missing = open_terminal_at(dir_ / "missing");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(fs::exists(record));
    unsetenv("ORBEL_TERMINAL");
}

TEST_F(ShellActions, Terminal_IsNeverStartedFromARelativePathEntry) {
    const fs::path record = dir_ / "ran";
    write_script(dir_ / "xterm", "pwd > '" + record.string() + "'");
    fs::create_directory(dir_ / "bin");
    write_script(dir_ / "bin" / "xterm", "pwd > '" + record.string() + ".good'");
    const fs::path working = fs::current_path();
    const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    fs::current_path(dir_.path());

    // Named in the setting or found in the list, "./xterm" is never the one started.
    for (const char* chosen : {"xterm", ""}) {
        setenv("ORBEL_TERMINAL", chosen, 1);
        setenv("PATH", ".::bin", 1);
        const auto opened = open_terminal_at(dir_.path());
        EXPECT_FALSE(opened.ok()) << chosen;
        setenv("PATH", (".:" + (dir_ / "bin").string()).c_str(), 1);
        const auto good = open_terminal_at(dir_.path());
        EXPECT_TRUE(good.ok()) << chosen << ": " << good.error();
        EXPECT_EQ(test::wait_for_file(fs::path(record.string() + ".good")),
                  dir_.path().string() + "\n");
        fs::remove(record.string() + ".good");
    }
    setenv("ORBEL_TERMINAL", "./xterm", 1);
    EXPECT_FALSE(open_terminal_at(dir_.path()).ok());

    fs::current_path(working);
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("ORBEL_TERMINAL");
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace orbel
