// A run holds what it was given and what it made. In a folder others can write in, someone may
// swap a dropped name (or a folder on its path) for a link once the run has started, or swap the
// output's folder once its name is reserved: the run still reads only what it was given, takes
// back only what it made, and makes nothing more readable than its sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "core/engine/archive/archive_reading.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/files/output_names.hpp"
#include "engine/media/scratch_file.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// What "someone else" does the moment a run reserves an output: the deterministic form of a
// race a polling script wins most of the time. Only the first reservation is acted on.
std::function<void(const ReservedName&)>& swap_action() {
    static std::function<void(const ReservedName&)> action;
    return action;
}

void on_reservation(const ReservedName& reserved) {
    if (auto action = std::exchange(swap_action(), nullptr))
        action(reserved);
}

class SwapAtReservation {
  public:
    explicit SwapAtReservation(std::function<void(const ReservedName&)> action) {
        swap_action() = std::move(action);
        observe_output_reservations(on_reservation);
    }
    ~SwapAtReservation() {
        observe_output_reservations(nullptr);
        swap_action() = nullptr;
    }
    SwapAtReservation(const SwapAtReservation&) = delete;
    SwapAtReservation& operator=(const SwapAtReservation&) = delete;
};

// A mono 16-bit WAV of a quiet tone.
void write_wav(const fs::path& path, double seconds) {
    constexpr uint32_t kRate = 22050;
    const auto samples = static_cast<uint32_t>(seconds * kRate);
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    put(36 + samples * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(kRate, 4), put(kRate * 2, 4), put(2, 2), put(16, 2);
    bytes += "data";
    put(samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        put(static_cast<uint16_t>(static_cast<int16_t>((i % 50) * 40 - 1000)), 2);
    write_file(path, bytes);
}

// `folder` goes away under another name, and a link to `instead` takes its place.
void swap_folder(const fs::path& folder, const fs::path& away, const fs::path& instead) {
    fs::rename(folder, away);
    fs::create_symlink(instead, folder);
}

TEST(HeldSources, TakingBackLeavesTheFileOfAFolderSwappedIn) {
    TempDir dir;
    const fs::path shared = dir / "shared";
    const fs::path mine = dir / "mine";  // the user's own folder, with a file of the same name
    fs::create_directories(shared / "sub");
    fs::create_directories(mine);
    write_file(shared / "sub" / "photo.png", "not a picture");
    write_file(mine / "photo.jpg", "the user's own");

    // The failed step takes back its output after the folder was swapped.
    {
        SwapAtReservation swap(
            [&](const ReservedName&) { swap_folder(shared / "sub", shared / "away", mine); });
        const auto result =
            convert_files({shared / "sub" / "photo.png"}, {"jpg", "JPEG", FileFamily::image}, {});
        EXPECT_TRUE(result.error.has_value());
    }
    ASSERT_TRUE(fs::exists(mine / "photo.jpg"));
    EXPECT_EQ(read_file(mine / "photo.jpg"), "the user's own");
    EXPECT_FALSE(fs::exists(shared / "away" / "photo.jpg"));  // what it made is gone

    // A name kept and taken back later by a dead run's owner, after the same swap.
    fs::remove(shared / "sub");
    fs::rename(shared / "away", shared / "sub");
    auto reserved = create_unique_output(shared / "sub", "clip", "", "mp3");
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    const ReservedName made = reserved->reserved_name();
    ASSERT_TRUE(reserved->keep().ok());
    write_file(mine / "clip.mp3", "the user's own");
    swap_folder(shared / "sub", shared / "away", mine);
    take_back(made);
    ASSERT_TRUE(fs::exists(mine / "clip.mp3"));
    EXPECT_EQ(read_file(mine / "clip.mp3"), "the user's own");
}

TEST(HeldSources, ASourceSwappedOnceTheRunStartedIsNeverRead) {
    struct Case {
        const char* name;
        FileFormat target;
        const char* source;
        bool swap_folder;  // the folder on the dropped path, else the dropped name itself
    };
    const Case cases[] = {
        {"zip, name", {"zip", "ZIP", FileFamily::archive}, "doc.txt", false},
        {"zip, folder", {"zip", "ZIP", FileFamily::archive}, "doc.txt", true},
        {"html, name", {"html", "HTML", FileFamily::document}, "doc.txt", false},
        {"html, folder", {"html", "HTML", FileFamily::document}, "doc.txt", true},
        {"mp3, name", {"mp3", "MP3", FileFamily::audio}, "clip.wav", false},
        {"mp3, folder", {"mp3", "MP3", FileFamily::audio}, "clip.wav", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path shared = dir / "shared" / "sub";
        const fs::path secrets = dir / "secrets";
        fs::create_directories(shared);
        fs::create_directories(secrets);
        const bool audio = c.target.id == "mp3";
        // The private file is far longer than the dropped one: its audio would show in the size.
        if (audio) {
            write_wav(shared / c.source, 0.2);
            write_wav(secrets / c.source, 8);
        } else {
            write_file(shared / c.source, "words anyone may read");
            write_file(secrets / c.source, "PRIVATE WORDS");
        }
        ASSERT_EQ(::chmod((secrets / c.source).c_str(), 0600), 0);

        const fs::path dropped = shared / c.source;
        ItemResult result;
        {
            SwapAtReservation swap([&](const ReservedName&) {
                if (c.swap_folder) {
                    swap_folder(shared, dir / "shared" / "away", secrets);
                } else {
                    fs::remove(dropped);
                    fs::create_symlink(secrets / c.source, dropped);
                }
            });
            result = convert_files({dropped}, c.target, {});
        }
        ASSERT_FALSE(result.error.has_value()) << c.name << ": " << *result.error;
        ASSERT_EQ(result.outputs.size(), 1U) << c.name;
        // The output stays in the folder it was made in, wherever that has gone.
        const fs::path output = (c.swap_folder ? dir / "shared" / "away" : shared) /
                                fs::path(result.outputs.front()).filename();
        if (c.target.id == "zip") {
            EXPECT_EQ(test::contents(output),
                      (std::map<std::string, std::string>{{c.source, "words anyone may read"}}))
                << c.name;
        } else if (c.target.id == "html") {
            const std::string html = read_file(output);
            EXPECT_NE(html.find("words anyone may read"), std::string::npos) << c.name;
            EXPECT_EQ(html.find("PRIVATE"), std::string::npos) << c.name;
        } else {
            EXPECT_LT(fs::file_size(output), 16000U) << c.name;  // eight seconds take far more
        }
    }
}

// Sets the umask for the test's duration.
class Umask {
  public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t saved_;
};

TEST(HeldSources, AnOutputIsNoMoreReadableThanItsSources) {
    const Umask umask(022);
    struct Case {
        std::vector<mode_t> sources;
        const char* target;
        mode_t output;
    };
    const Case cases[] = {
        {{0600}, "html", 0600},      {{0644}, "html", 0644},
        {{0400}, "html", 0600},  // its owner is writing it
        {{0640, 0604}, "zip", 0600}, {{0640, 0660}, "zip", 0640},
        {{0666, 0666}, "zip", 0644},  // the umask still applies
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<fs::path> files;
        for (size_t i = 0; i < c.sources.size(); ++i) {
            files.push_back(dir / ("doc" + std::to_string(i) + ".txt"));
            write_file(files.back(), "words");
            ASSERT_EQ(::chmod(files.back().c_str(), c.sources[i]), 0);
        }
        const FileFamily family =
            c.target == std::string_view("zip") ? FileFamily::archive : FileFamily::document;
        const auto result = convert_files(files, {c.target, c.target, family}, {});
        ASSERT_FALSE(result.error.has_value()) << *result.error;
        ASSERT_EQ(result.outputs.size(), 1U);
        struct stat made {};
        ASSERT_EQ(::stat(result.outputs.front().c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, c.output)
            << c.target << " of " << c.sources.size() << " source(s), first " << std::oct
            << c.sources.front();
    }

    // A folder open to all may hold a private file: its archive is made for its owner alone.
    TempDir dir;
    fs::create_directories(dir / "folder");
    write_file(dir / "folder" / "private.txt", "PRIVATE WORDS");
    ASSERT_EQ(::chmod((dir / "folder" / "private.txt").c_str(), 0600), 0);
    const auto result = convert_files({dir / "folder"}, {"zip", "ZIP", FileFamily::archive}, {});
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    struct stat made {};
    ASSERT_EQ(::stat(result.outputs.front().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600U);
}

// Sets TMPDIR for the test's duration.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const fs::path& folder) {
        if (const char* value = std::getenv("TMPDIR"))
            saved_ = value;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  private:
    std::optional<std::string> saved_;
};

// A run killed or quit never reaches a destructor: its scratch file must have no name at all.
TEST(ScratchFile, HasNoNameInTheTemporaryFolder) {
    TempDir dir;
    const TemporaryFolder temporary(dir.path());
    auto scratch = ScratchFile::create();
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    EXPECT_TRUE(test::file_names_in(dir.path()).empty());
    // A child inheriting it reaches it through /proc, as FFmpeg does.
    const std::string name = "/proc/self/fd/" + std::to_string(scratch->descriptor());
    write_file(name, "palette");
    EXPECT_EQ(read_file(name), "palette");
}

// A folder nested deep enough for the path of a file inside it to pass 64 KiB.
class DeepFolder {
  public:
    explicit DeepFolder(const fs::path& root) {
        fs::create_directory(root);
        folders_.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < kLevels; ++level) {
            EXPECT_EQ(::mkdirat(folders_.back(), kName.c_str(), 0700), 0);
            folders_.push_back(
                ::openat(folders_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        const int file = ::openat(folders_.back(), "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0);
        ::close(file);
    }
    // Removed through its folders' descriptors: its paths are too long to name.
    ~DeepFolder() {
        ::unlinkat(folders_.back(), "f.txt", 0);
        for (size_t i = folders_.size() - 1; i > 0; --i) {
            ::close(folders_[i]);
            ::unlinkat(folders_[i - 1], kName.c_str(), AT_REMOVEDIR);
        }
        ::close(folders_.front());
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

  private:
    static constexpr int kLevels = 265;  // of 251 bytes each, with the separator
    inline static const std::string kName = std::string(250, 'd');
    std::vector<int> folders_;
};

TEST(HeldSources, AZipRefusesAnEntryNameItCannotHold) {
    TempDir dir;
    const DeepFolder deep(dir / "deep");
    const auto result = convert_files({dir / "deep"}, {"zip", "ZIP", FileFamily::archive}, {});
    ASSERT_TRUE(result.error.has_value()) << result.status;
    EXPECT_NE(result.error->find("65535"), std::string::npos) << *result.error;
    EXPECT_FALSE(fs::exists(dir / "deep.zip"));
}

}  // namespace
}  // namespace orbel
