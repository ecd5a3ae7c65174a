/*
 * These tests pin down how an output path is built: a stem is derived from the source, a folder is
 * chosen, and a file is then created under the first free name in that folder. The reservation
 * itself owns an open file. keep() leaves that file on disk and yields its path, while a
 * reservation dropped without it takes the file away again. Each test that touches files works in
 * its own temporary folder, so the expected counters start from a known state.
 */
#include "engine/files/output_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(OutputNames, StemDropsOnlyTheLastExtension) {
    struct Case {
        const char* input;
        const char* stem;
    };
    // A leading dot does not begin an extension, so .profile stays whole, and a trailing slash
    // still yields the folder's name. Inputs that leave no usable name fall back to "output". The
    // byte FF is not valid UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
    const Case cases[] = {
        {"/a/photo.jpg", "photo"},
        {"/a/photo.tar.gz", "photo.tar"},
        {"/a/.profile", ".profile"},
        {"/a/README", "README"},
        {"/a/Photos/", "Photos"},
        {"/", "output"},
        {"", "output"},
        {"/a/..", "output"},
        {"/a/b\xFF.png", "b\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(derive_output_stem(c.input), c.stem) << c.input;
}

TEST(OutputNames, FolderIsConfiguredOneOrSourceParent) {
    TempDir dir;
    EXPECT_EQ(resolve_output_dir(std::nullopt, dir / "photo.jpg"), dir.path());
    // A bare name has no parent part, and std::filesystem calls the root its own parent; both must
    // give the current folder.
    EXPECT_EQ(resolve_output_dir(std::nullopt, "photo.jpg"), ".");
    EXPECT_EQ(resolve_output_dir(std::nullopt, "/"), ".");

    // A configured folder is used as given and created with its parents.
    const auto configured = dir / "out/nested";
    EXPECT_EQ(resolve_output_dir(configured, "/elsewhere/photo.jpg"), configured);
    EXPECT_TRUE(fs::is_directory(configured));
}

// Reserves a name and keeps it, as a step that wrote its output does.
fs::path reserve_kept(const fs::path& dir, std::string_view stem, std::string_view tag) {
    auto reserved = create_unique_output(dir, stem, tag, "png");
    // ASSERT_TRUE would not compile here, since it returns without a value; the fallback below
    // covers a failure instead.
    EXPECT_TRUE(reserved.ok()) << reserved.error();
    return reserved ? reserved->keep().value() : fs::path();
}

TEST(OutputNames, UniqueOutput_SkipsTakenNames) {
    TempDir dir;
    EXPECT_EQ(reserve_kept(dir.path(), "photo", ""), dir / "photo.png");
    // The reservation already exists as an empty file, which is what makes the next call move on
    // to "photo 2.png".
    EXPECT_EQ(fs::file_size(dir / "photo.png"), 0u);

    EXPECT_EQ(reserve_kept(dir.path(), "photo", ""), dir / "photo 2.png");
    EXPECT_EQ(reserve_kept(dir.path(), "photo", ""), dir / "photo 3.png");

    // The counter stands behind the tag.
    EXPECT_EQ(reserve_kept(dir.path(), "report", "-page-1"), dir / "report-page-1.png");
    EXPECT_EQ(reserve_kept(dir.path(), "report", "-page-1"), dir / "report-page-1 2.png");
}

TEST(OutputNames, UniqueOutput_NeverReusesAnyExistingEntry) {
    TempDir dir;
    write_file(dir / "a.png", "keep");
    fs::create_directory(dir / "b.png");
    fs::create_symlink(dir / "missing-target", dir / "c.png");

    // The link at c.png is dangling, so a check that follows links would call the name free. The
    // entry itself has to count as taken.
    EXPECT_EQ(reserve_kept(dir.path(), "a", ""), dir / "a 2.png");
    EXPECT_EQ(reserve_kept(dir.path(), "b", ""), dir / "b 2.png");
    EXPECT_EQ(reserve_kept(dir.path(), "c", ""), dir / "c 2.png");
    EXPECT_EQ(test::read_file(dir / "a.png"), "keep");
    EXPECT_FALSE(fs::exists(dir / "missing-target"));
}

// The reserved file is written through its descriptor: a link put at the name after the
// reservation is never followed, and an output that is not kept is taken back.
TEST(OutputNames, ReservedOutput_WritesThroughItsOwnFile) {
    TempDir dir;
    write_file(dir / "private.txt", "secret");
    {
        auto reserved = create_unique_output(dir.path(), "out", "", "txt");
        ASSERT_TRUE(reserved.ok()) << reserved.error();
        fs::remove(dir / "out.txt");
        fs::create_symlink(dir / "private.txt", dir / "out.txt");
        EXPECT_EQ(::write(reserved->descriptor(), "result!", 7), 7);
    }
    EXPECT_EQ(test::read_file(dir / "private.txt"), "secret");

    { auto dropped = create_unique_output(dir.path(), "gone", "", "txt"); }
    EXPECT_FALSE(fs::exists(dir / "gone.txt"));
}

TEST(OutputNames, UniqueOutput_ReportsFolderAndSystemError) {
    TempDir dir;
    write_file(dir / "file", "");
    // A folder cannot be made below a regular file. The failure surfaces from
    // create_unique_output, whose message names the folder and the system's reason.
    const auto folder = dir / "file" / "sub";
    const auto result =
        create_unique_output(resolve_output_dir(folder, dir / "x.png"), "x", "", "png");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Could not create an output file in " + folder.string() +
                                  ": Not a directory (os error 20)");
}

TEST(OutputNames, UniqueOutput_GivesUpAfterTenThousandNames) {
    TempDir dir;
    // The plain name is the first candidate and the counter runs from 2 to 10000, which makes
    // 10000 taken names.
    write_file(dir / "x.png", "");
    for (int i = 2; i <= 10000; ++i)
        write_file(dir / ("x " + std::to_string(i) + ".png"), "");
    const auto result = create_unique_output(dir.path(), "x", "", "png");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Too many files share the same output name.");
    EXPECT_FALSE(fs::exists(dir / "x 10001.png"));
}

TEST(OutputNames, UniqueOutput_ConcurrentReservationsGetDistinctFiles) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    // Sized before the threads start and not resized afterwards, so each thread appends to its own
    // list without a lock.
    std::vector<std::vector<fs::path>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto reserved = create_unique_output(dir.path(), "photo", "", "png");
                if (reserved.ok())
                    got[t].push_back(reserved->keep().value());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<fs::path> distinct;
    for (const auto& list : got)
        distinct.insert(list.begin(), list.end());
    // 8 × 40 = 320. A failed reservation or a name handed out twice would both make the set
    // smaller.
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace orbel
