#include "engine/archive/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/engine/archive/archive_reading.hpp"
#include "engine/files/output_names.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::archive_to;
using test::contents;
using test::read_archive;
using test::read_file;
using test::TempDir;
using test::write_file;

// Photos holding x.jpg, sub/y.jpg, an empty folder, a link to x.jpg and links back up the tree.
fs::path make_photos(const TempDir& dir) {
    const fs::path photos = dir / "Photos";
    fs::create_directories(photos / "sub");
    fs::create_directories(photos / "empty");
    write_file(photos / "x.jpg", "x-bytes");
    write_file(photos / "sub" / "y.jpg", "y-bytes");
    write_file(photos / "caf\xC3\xA9.txt", "accent");
    fs::create_symlink("x.jpg", photos / "link.jpg");
    fs::create_symlink(".", photos / "self");
    fs::create_symlink("..", photos / "sub" / "up");
    return photos;
}

TEST(CreateArchive, ZipStoresRegularFilesRelativeToDroppedFolders) {
    TempDir dir;
    const fs::path photos = make_photos(dir);
    write_file(dir / "note.txt", "note");
    ASSERT_TRUE(archive_to({photos, dir / "note.txt"}, dir / "out.zip", "zip").ok());

    const auto entries = read_archive(dir / "out.zip");
    std::map<std::string, std::string> named;
    for (const auto& [name, entry] : entries) {
        named[name] = entry.data;
        EXPECT_EQ(entry.mode, 0100644) << name;
        EXPECT_EQ(entry.mtime, entries.front().second.mtime) << name;
    }
    EXPECT_EQ(named, (std::map<std::string, std::string>{{"x.jpg", "x-bytes"},
                                                         {"sub/y.jpg", "y-bytes"},
                                                         {"caf\xC3\xA9.txt", "accent"},
                                                         {"note.txt", "note"}}));
    EXPECT_EQ(entries.back().first, "note.txt");

    // Deflate in every local header, whose sizes follow the data (flag bit 3).
    const std::string bytes = read_file(dir / "out.zip");
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(bytes[8], 8);
    EXPECT_EQ(bytes[6] & 8, 8);
}

// A file of the kernel's reports no size but reads as text: an entry holds what the file had
// when it was opened, as tar stores it, so a file still growing is never read without end.
TEST(CreateArchive, ReadsAFileOnlyUpToTheSizeItHadWhenOpened) {
    TempDir dir;
    fs::create_symlink("/proc/self/status", dir / "status");
    ASSERT_EQ(fs::file_size(dir / "status"), 0u);
    for (const char* format : {"zip", "tar"}) {
        const fs::path output = dir / (std::string("out.") + format);
        ASSERT_TRUE(archive_to({dir / "status"}, output, format).ok()) << format;
        EXPECT_EQ(contents(output), (std::map<std::string, std::string>{{"status", ""}})) << format;
    }
}

TEST(CreateArchive, ZipEntriesCarryTheUtcClock) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    const char* zone = getenv("TZ");
    const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "XYZ-9", 1);  // nine hours east of UTC, so local and UTC readings differ
    tzset();
    const time_t before = time(nullptr);
    const bool written = archive_to({dir / "a.txt"}, dir / "out.zip", "zip").ok();
    const time_t after = time(nullptr);
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(written);

    const std::string bytes = read_file(dir / "out.zip");
    const auto field = [&](size_t at) {
        return static_cast<int>(static_cast<uint8_t>(bytes[at]) |
                                (static_cast<uint8_t>(bytes[at + 1]) << 8));
    };
    const int dos_time = field(10), dos_date = field(12);
    struct tm stored {};
    stored.tm_year = (dos_date >> 9) + 80;
    stored.tm_mon = ((dos_date >> 5) & 15) - 1;
    stored.tm_mday = dos_date & 31;
    stored.tm_hour = dos_time >> 11;
    stored.tm_min = (dos_time >> 5) & 63;
    stored.tm_sec = (dos_time & 31) * 2;
    const time_t as_utc = timegm(&stored);
    EXPECT_GE(as_utc, before - 2);
    EXPECT_LE(as_utc, after);

    // The extended timestamps, in the local header and in the central directory, hold the true
    // moment: unzip restores from them, and a shifted one put files nine hours early.
    const auto u16 = [&](size_t at) { return static_cast<size_t>(field(at)); };
    const auto u32 = [&](size_t at) {
        return static_cast<time_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16));
    };
    const auto extended_times = [&](size_t extra, size_t length) {
        std::vector<time_t> times;
        for (size_t at = extra; at + 4 <= extra + length; at += 4 + u16(at + 2)) {
            if (u16(at) == 0x5455 && (bytes[at + 4] & 1) != 0)
                times.push_back(u32(at + 5));
        }
        return times;
    };
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (const auto& times :
         {extended_times(30 + u16(26), u16(28)),
          extended_times(central + 46 + u16(central + 28), u16(central + 30))}) {
        ASSERT_EQ(times.size(), 1u);
        EXPECT_GE(times[0], before);
        EXPECT_LE(times[0], after);
    }
}

TEST(CreateArchive, ZipNamesNeverGainASeparator) {
    TempDir dir;
    const fs::path drop = dir / "Drop";
    fs::create_directories(drop / "sub");
    write_file(drop / "..\\..\\evil.txt", "evil");
    write_file(drop / "sub" / "a\\b.txt", "ab");
    write_file(dir / "\\top.txt", "top");
    ASSERT_TRUE(archive_to({drop, dir / "\\top.txt"}, dir / "out.zip", "zip").ok());
    EXPECT_EQ(contents(dir / "out.zip"),
              (std::map<std::string, std::string>{
                  {".._.._evil.txt", "evil"}, {"sub/a_b.txt", "ab"}, {"_top.txt", "top"}}));
    // A tar keeps the name as it is: tar readers take a backslash as an ordinary character.
    ASSERT_TRUE(archive_to({drop}, dir / "out.tar", "tar").ok());
    EXPECT_TRUE(contents(dir / "out.tar").contains("Drop/..\\..\\evil.txt"));
}

// Runs the archive on another thread; a run that blocks on a pipe is freed by opening the pipe's
// other end, so that a fault fails the test instead of hanging it.
Status create_archive_unless_stuck(const std::vector<fs::path>& files, const fs::path& output,
                                   std::string_view format, const fs::path& pipe) {
    auto run = std::async(std::launch::async, [&] { return archive_to(files, output, format); });
    if (run.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the archive waited on " << pipe;
        for (int tries = 0;
             run.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout &&
             tries < 100;
             ++tries) {
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
    }
    return run.get();
}

TEST(CreateArchive, NamedPipesAreNeverRead) {
    TempDir dir;
    const fs::path drop = dir / "Drop";
    fs::create_directory(drop);
    write_file(drop / "a.txt", "a");
    ASSERT_EQ(mkfifo((drop / "pipe.txt").c_str(), 0600), 0);

    for (const char* format : {"zip", "tar"}) {
        const fs::path output = dir / (std::string("out.") + format);
        const auto written = create_archive_unless_stuck({drop}, output, format, drop / "pipe.txt");
        ASSERT_TRUE(written.ok()) << format << ": " << written.error();
        EXPECT_EQ(contents(output).at(std::string(format) == "zip" ? "a.txt" : "Drop/a.txt"), "a");
    }
    EXPECT_FALSE(contents(dir / "out.zip").contains("pipe.txt"));

    // Dropped by itself, a pipe cannot become a zip entry.
    const auto alone =
        create_archive_unless_stuck({drop / "pipe.txt"}, dir / "p.zip", "zip", drop / "pipe.txt");
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), (drop / "pipe.txt").string() + " is not a regular file.");
}

TEST(CreateArchive, TarStoresLinksAsLinksUnderTheFolderName) {
    TempDir dir;
    const fs::path photos = make_photos(dir);
    // A link out of the dropped folder brings none of what it points to into the archive.
    fs::create_directory(dir / "private");
    write_file(dir / "private" / "secret.txt", "secret");
    fs::create_symlink(dir / "private", photos / "out");
    fs::create_directory(dir / "other");
    write_file(dir / "a.txt", "first");
    write_file(dir / "other" / "a.txt", "second");
    ASSERT_TRUE(
        archive_to({photos, dir / "a.txt", dir / "other" / "a.txt"}, dir / "out.tar", "tar").ok());

    std::set<std::string> folders;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
    std::vector<std::string> same_name;
    for (const auto& [name, entry] : read_archive(dir / "out.tar")) {
        if (S_ISDIR(entry.mode))
            folders.insert(name.ends_with("/") ? name.substr(0, name.size() - 1) : name);
        else if (S_ISLNK(entry.mode))
            links[name] = entry.link;
        else
            files[name] = entry.data;
        if (name == "a.txt")
            same_name.push_back(entry.data);
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Photos", "Photos/sub", "Photos/empty"}));
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"Photos/x.jpg", "x-bytes"},
                                                         {"Photos/sub/y.jpg", "y-bytes"},
                                                         {"Photos/caf\xC3\xA9.txt", "accent"},
                                                         {"a.txt", "second"}}));
    EXPECT_EQ(links,
              (std::map<std::string, std::string>{{"Photos/link.jpg", "x.jpg"},
                                                  {"Photos/self", "."},
                                                  {"Photos/sub/up", ".."},
                                                  {"Photos/out", (dir / "private").string()}}));
    EXPECT_EQ(same_name, (std::vector<std::string>{"first", "second"}));

    const std::string bytes = read_file(dir / "out.tar");
    ASSERT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
}

TEST(CreateArchive, TgzIsOneGzipMemberWithAnEmptyHeader) {
    TempDir dir;
    const fs::path photos = make_photos(dir);
    ASSERT_TRUE(archive_to({photos}, dir / "out.tgz", "tgz").ok());
    const std::string bytes = read_file(dir / "out.tgz");
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
    ASSERT_TRUE(archive_to({photos}, dir / "out.tar", "tar").ok());
    EXPECT_EQ(contents(dir / "out.tgz"), contents(dir / "out.tar"));
}

TEST(CreateArchive, EmptyFolder) {
    TempDir dir;
    fs::create_directory(dir / "Empty");
    ASSERT_TRUE(archive_to({dir / "Empty"}, dir / "out.zip", "zip").ok());
    EXPECT_TRUE(read_archive(dir / "out.zip").empty());
    ASSERT_TRUE(archive_to({dir / "Empty"}, dir / "out.tar", "tar").ok());
    const auto tar = read_archive(dir / "out.tar");
    ASSERT_EQ(tar.size(), 1u);
    EXPECT_TRUE(S_ISDIR(tar[0].second.mode));
}

TEST(CreateArchive, NeverReadsItself) {
    for (const char* format : {"zip", "tar", "tgz"}) {
        TempDir dir;
        const fs::path photos = make_photos(dir);
        const fs::path output = photos / (std::string("Photos.") + format);
        write_file(output, "");  // reserved beforehand, as the dispatch does
        ASSERT_TRUE(archive_to({photos}, output, format).ok()) << format;
        for (const auto& [name, data] : contents(output))
            EXPECT_FALSE(name.ends_with(std::string("Photos.") + format)) << format;

        const auto itself =
            archive_to({dir / "Photos" / "sub" / ".." / output.filename()}, output, format);
        ASSERT_FALSE(itself.ok()) << format;
        EXPECT_EQ(itself.error(), "An archive cannot contain itself.");
    }
}

TEST(CreateArchive, ReportsEachFailure) {
    TempDir dir;
    fs::create_directory(dir / "one");
    fs::create_directory(dir / "two");
    write_file(dir / "one" / "a.txt", "1");
    write_file(dir / "two" / "a.txt", "2");

    const auto duplicate =
        archive_to({dir / "one" / "a.txt", dir / "two" / "a.txt"}, dir / "d.zip", "zip");
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.error(), "Duplicate filename: a.txt");
    const auto folder_and_file =
        archive_to({dir / "one", dir / "two" / "a.txt"}, dir / "d.zip", "zip");
    ASSERT_FALSE(folder_and_file.ok());
    EXPECT_EQ(folder_and_file.error(), "Duplicate filename: a.txt");

    const auto rar = archive_to({dir / "one"}, dir / "out.rar", "rar");
    ASSERT_FALSE(rar.ok());
    EXPECT_EQ(rar.error(), "Unsupported archive format: rar");
    EXPECT_EQ(read_file(dir / "out.rar"), "");

    // A missing source is named with the cause, in every format.
    for (const char* format : {"zip", "tar"}) {
        const auto missing =
            archive_to({dir / "gone.txt"}, dir / (std::string("m.") + format), format);
        ASSERT_FALSE(missing.ok()) << format;
        EXPECT_EQ(missing.error(), "Could not read " + (dir / "gone.txt").string() +
                                       ": No such file or directory (os error 2)");
    }
}

// Someone able to write in the output folder swaps the reserved name for a link: the archive
// still goes into the file that was reserved, and the link's target is left as it was.
TEST(CreateArchive, WritesThroughTheReservedFileNotItsName) {
    for (const char* format : {"zip", "tar", "tgz"}) {
        TempDir dir;
        write_file(dir / "a.txt", "a");
        write_file(dir / "precious.txt", "precious");
        auto reserved = create_unique_output(dir.path(), "out", "", format);
        ASSERT_TRUE(reserved.ok()) << reserved.error();
        fs::remove(reserved->path());
        fs::create_symlink(dir / "precious.txt", reserved->path());

        ASSERT_TRUE(
            create_archive({dir / "a.txt"}, reserved->path(), reserved->descriptor(), format).ok())
            << format;
        EXPECT_EQ(read_file(dir / "precious.txt"), "precious") << format;
        EXPECT_EQ(contents("/proc/self/fd/" + std::to_string(reserved->descriptor())),
                  (std::map<std::string, std::string>{{"a.txt", "a"}}))
            << format;
    }
}

// A helper thread switches a name inside the dropped folder between a file of its own and a link
// to a private file, as someone sharing the folder could while it is archived. Each run either
// fails or stores what it opened: the file, the link as a link, never the private bytes.
TEST(CreateArchive, AnItemSwitchedToALinkNeverBringsInWhatItPointsTo) {
    TempDir dir;
    const std::string secret = "private-bytes-never-archived";
    write_file(dir / "secret.txt", secret);
    fs::create_directories(dir / "Drop");
    fs::create_directories(dir / "staging");
    write_file(dir / "Drop" / "a.txt", "a");
    write_file(dir / "staging" / "public.txt", "public");

    std::atomic<bool> stop = false;
    std::thread flipper([&] {
        const fs::path staged = dir / "staging" / "next";
        const fs::path flipping = dir / "Drop" / "flip.txt";
        for (bool as_link = false; !stop; as_link = !as_link) {
            if (as_link)
                (void)!symlink((dir / "secret.txt").c_str(), staged.c_str());
            else
                (void)!link((dir / "staging" / "public.txt").c_str(), staged.c_str());
            (void)!rename(staged.c_str(), flipping.c_str());
        }
    });
    int stored = 0;
    for (int run = 0; run < 200; ++run) {
        const char* format = run % 2 == 0 ? "zip" : "tar";
        const fs::path output = dir / (std::string("out.") + format);
        if (!archive_to({dir / "Drop"}, output, format).ok())
            continue;
        ++stored;
        for (const auto& [name, entry] : read_archive(output)) {
            EXPECT_EQ(entry.data.find(secret), std::string::npos) << format << ": " << name;
            if (name.ends_with("flip.txt") && !S_ISLNK(entry.mode)) {
                EXPECT_EQ(entry.data, "public") << format;
            }
        }
    }
    stop = true;
    flipper.join();
    EXPECT_GT(stored, 0);
}

// Runs `work` without the power to read every file: as an unprivileged user when running as
// root, in a child so that the test itself keeps its rights. Gives its error, or "ok", with the
// test's folder named "{dir}": the child makes a folder of its own.
std::string failure_without_privileges(const TempDir& dir, const std::function<Status()>& work) {
    const auto message = [&] {
        const auto status = work();
        std::string text = status.ok() ? std::string("ok") : status.error();
        const std::string folder = dir.path().string();
        for (size_t at; (at = text.find(folder)) != std::string::npos;)
            text.replace(at, folder.size(), "{dir}");
        return text;
    };
    if (geteuid() != 0)
        return message();
    const auto outcome = test::run_limited(
        [&] {
            return setgid(65534) == 0 && setuid(65534) == 0 ? message()
                                                            : "could not drop privileges";
        },
        test::ChildLimits{0, std::chrono::seconds(60)});
    return outcome.finished ? outcome.output : outcome.describe();
}

TEST(CreateArchive, ReportsAFolderThatCannotBeRead) {
    TempDir dir;
    const fs::path photos = make_photos(dir);
    fs::create_directory(photos / "locked");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(photos / "locked", fs::perms::none);
    const std::string expected =
        "Could not read {dir}/Photos/locked: Permission denied (os error 13)";
    for (const char* format : {"zip", "tar"}) {
        const fs::path output = dir / (std::string("out.") + format);
        EXPECT_EQ(
            failure_without_privileges(dir, [&] { return archive_to({photos}, output, format); }),
            expected)
            << format;
    }
}

}  // namespace
}  // namespace orbel
