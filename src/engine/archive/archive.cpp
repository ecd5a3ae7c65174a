#include "engine/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/archive/zip_writer.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// ---- handles -----------------------------------------------------------------------------------

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct ArchiveWriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterFree>;

struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// libarchive converts names through the thread's locale; under the "C" locale a UTF-8 name cannot
// be converted (and the tar writer then fails hard), so archives are written under C.UTF-8.
class Utf8Locale {
  public:
    Utf8Locale() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        if (locale_ != nullptr)
            previous_ = uselocale(locale_);
    }
    ~Utf8Locale() {
        if (locale_ != nullptr) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

// A file by identity, so that the archive recognises itself under any spelling or hard link.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

Failure write_failure(const fs::path& archive_path, const std::string& cause) {
    return fail("Could not write " + path_to_text(archive_path) + ": " + cause);
}

Failure writer_failure(archive* a, const fs::path& archive_path) {
    const char* text = archive_error_string(a);
    return write_failure(archive_path, text != nullptr ? text : "the archive writer failed");
}

// ---- where the archive's bytes go: the file itself, or a gzip member on it ---------------------

// The gzip member is written with zlib directly because its header is fixed byte for byte:
// no name, no time, no extra flags, operating system 255.
class ArchiveOutput {
  public:
    ArchiveOutput(int fd, bool gzip) : fd_(fd), gzip_(gzip) {}
    ~ArchiveOutput() {
        if (gzip_started_)
            deflateEnd(&z_);
    }
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Gives errno or 0.
    int start() {
        if (!gzip_)
            return 0;
        if (deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return ENOMEM;
        gzip_started_ = true;
        header_.os = 255;
        deflateSetHeader(&z_, &header_);
        return 0;
    }
    int write(const void* data, size_t size) {
        if (!gzip_)
            return write_raw(static_cast<const char*>(data), size);
        z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z_.avail_in = static_cast<uInt>(size);
        return pump(Z_NO_FLUSH);
    }
    // Ends the gzip member (its final block and trailer).
    int finish() { return gzip_ ? pump(Z_FINISH) : 0; }

  private:
    int pump(int flush) {
        unsigned char buffer[1 << 16];
        for (;;) {
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            const int status = deflate(&z_, flush);
            if (status == Z_STREAM_ERROR)
                return EIO;
            if (const int error =
                    write_raw(reinterpret_cast<const char*>(buffer), sizeof buffer - z_.avail_out);
                error != 0)
                return error;
            if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0)
                return 0;
        }
    }
    int write_raw(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }

    int fd_;
    bool gzip_;
    bool gzip_started_ = false;
    z_stream z_{};
    gz_header header_{};
};

la_ssize_t write_callback(archive* a, void* client, const void* buffer, size_t length) {
    if (const int error = static_cast<ArchiveOutput*>(client)->write(buffer, length); error != 0) {
        archive_set_error(a, error, "%s", os_error_text(error).c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

Result<ArchiveWriter> open_writer(ArchiveOutput& output, const fs::path& archive_path) {
    ArchiveWriter writer(archive_write_new());
    archive* a = writer.get();
    archive_write_set_format_pax_restricted(a);
    archive_write_set_options(a, "hdrcharset=UTF-8");
    // No padding after the end of the archive: a tar ends with its two zero blocks.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &output, nullptr, write_callback, nullptr) != ARCHIVE_OK)
        return writer_failure(a, archive_path);
    return writer;
}

// ---- folder walks ------------------------------------------------------------------------------

// Every failure names the file it is about and the cause.
Failure read_failure(const fs::path& path, const std::string& cause) {
    return fail("Could not read " + path_to_text(path) + ": " + cause);
}

Failure read_failure(const fs::path& path, int error) {
    return read_failure(path, os_error_text(error));
}

// One item met in a walk: its path, its name relative to the dropped folder, and the status of
// the item itself (a link is a link, never what it points to).
struct WalkItem {
    fs::path path;
    std::string relative;
    struct stat st;
};

// Visits everything below `root` depth-first, in the order the file system lists it. Links are
// never followed, so a walk stays inside the dropped folder: an archive never takes content from
// outside what was dropped.
class FolderWalk {
  public:
    explicit FolderWalk(std::function<Status(const WalkItem&)> visit) : visit_(std::move(visit)) {}

    Status walk(const fs::path& root) { return walk_below(root, ""); }

  private:
    Status walk_below(const fs::path& folder, const std::string& prefix) {
        std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
        if (!dir)
            return read_failure(folder, errno);
        for (;;) {
            errno = 0;
            const dirent* item = readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0)
                    return read_failure(folder, errno);
                return {};
            }
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            WalkItem walked{folder / name, prefix + lossy_utf8(name), {}};
            if (::lstat(walked.path.c_str(), &walked.st) != 0)
                return read_failure(walked.path, errno);
            if (auto visited = visit_(walked); !visited)
                return visited;
            if (S_ISDIR(walked.st.st_mode)) {
                if (auto below = walk_below(walked.path, walked.relative + "/"); !below)
                    return below;
            }
        }
    }

    std::function<Status(const WalkItem&)> visit_;
};

// ---- zip ---------------------------------------------------------------------------------------

// The bytes of a regular file, read whole; none when the path is not a regular file. It is opened
// without waiting, so a named pipe or a device put in its place is never waited on or read.
Result<std::optional<std::string>> read_regular_file(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return read_failure(path, errno);
    if (!S_ISREG(st.st_mode))
        return std::optional<std::string>();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0)
            return std::optional<std::string>(std::move(bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return read_failure(path, errno);
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// On Linux a backslash is an ordinary character of a file name, but zip readers on Windows and
// unzip take it for a folder separator, so that a file named ..\..\x would land outside the
// folder it is extracted into. It becomes an underscore: a name never gains a separator.
std::string zip_entry_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

class ZipWriter {
  public:
    ZipWriter(int fd, const fs::path& path, FileId self, time_t now)
        : zip_(fd, now), path_(path), self_(self) {}

    Status add_input(const fs::path& input) {
        struct stat st;
        const bool found = ::stat(input.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) {
            // Only regular files are entries; pipes, sockets and devices are never opened.
            FolderWalk walk([this](const WalkItem& item) -> Status {
                if (!S_ISREG(item.st.st_mode) || id_of(item.st) == self_)
                    return {};
                return add_entry(item.path, zip_entry_name(item.relative), true);
            });
            return walk.walk(input);
        }
        if (found && id_of(st) == self_)
            return fail("An archive cannot contain itself.");
        if (found && !S_ISREG(st.st_mode))
            return not_regular(input);
        std::string name = lossy_utf8(final_component(input));
        return add_entry(input, name.empty() ? "file" : zip_entry_name(std::move(name)), false);
    }

    Status finish() {
        if (auto finished = zip_.finish(); !finished)
            return write_failure(path_, finished.error());
        return {};
    }

  private:
    static Failure not_regular(const fs::path& path) {
        return fail(path_to_text(path) + " is not a regular file.");
    }

    // A file met in a folder walk that is no longer a regular file is left out, as the walk
    // leaves such files out; a dropped one cannot be stored and ends the run.
    Status add_entry(const fs::path& path, const std::string& name, bool walked) {
        auto read = read_regular_file(path);
        if (!read)
            return read.failure();
        if (!*read)
            return walked ? Status() : not_regular(path);
        if (!names_.insert(name).second)
            return fail("Duplicate filename: " + name);
        if (auto added = zip_.add(name, **read); !added)
            return write_failure(path_, added.error());
        return {};
    }

    ZipFileWriter zip_;
    const fs::path& path_;
    FileId self_;
    std::set<std::string> names_;
};

// ---- tar ---------------------------------------------------------------------------------------

class TarWriter {
  public:
    TarWriter(archive* a, const fs::path& path, FileId self) : a_(a), path_(path), self_(self) {}

    Status add_input(const fs::path& input) {
        struct stat st;
        if (::stat(input.c_str(), &st) != 0)
            return read_failure(input, errno);
        if (id_of(st) == self_)
            return fail("An archive cannot contain itself.");
        const std::string name = lossy_utf8(final_component(input));
        if (auto added = add_entry(input, name, st); !added)
            return added;
        if (!S_ISDIR(st.st_mode))
            return {};
        const std::string prefix = name.empty() ? "" : name + "/";
        FolderWalk walk([&](const WalkItem& item) -> Status {
            if (id_of(item.st) == self_)
                return {};
            return add_entry(item.path, prefix + item.relative, item.st);
        });
        return walk.walk(input);
    }

    Status finish() {
        if (archive_write_close(a_) != ARCHIVE_OK)
            return writer_failure(a_, path_);
        return {};
    }

  private:
    // Writes the header from the item's own status; a regular file's contents follow, streamed,
    // and a link is stored as a link with the text it points to.
    Status add_entry(const fs::path& path, const std::string& name, const struct stat& seen) {
        // Opened without waiting: a walked item is opened only when it was a regular file, but a
        // pipe put in its place meanwhile must not block the run.
        FileDescriptor file(
            S_ISREG(seen.st_mode) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
        struct stat st = seen;
        if (S_ISREG(seen.st_mode)) {
            if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
                return read_failure(path, errno);
            if (!S_ISREG(st.st_mode))
                return read_failure(path, "it is no longer a regular file");
        }
        Entry entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        if (S_ISLNK(st.st_mode)) {
            auto target = link_target(path);
            if (!target)
                return target.failure();
            archive_entry_set_symlink(entry.get(), target->c_str());
        }
        if (!S_ISREG(st.st_mode))
            archive_entry_set_size(entry.get(), 0);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN)
            return writer_failure(a_, path_);
        if (file.get() >= 0) {
            if (auto streamed = stream_contents(file.get(), path, st.st_size); !streamed)
                return streamed;
        }
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN)
            return writer_failure(a_, path_);
        return {};
    }

    static Result<std::string> link_target(const fs::path& path) {
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0)
                return read_failure(path, errno);
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    // Copies the `size` bytes the header announced. A file cut short meanwhile cannot fill its
    // entry: the run fails rather than store zeros in place of the missing part.
    Status stream_contents(int fd, const fs::path& path, off_t size) {
        char buffer[1 << 16];
        while (size > 0) {
            const ssize_t n =
                ::read(fd, buffer, static_cast<size_t>(std::min<off_t>(size, sizeof buffer)));
            if (n == 0)
                return read_failure(path, "the file became shorter while it was being read");
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return read_failure(path, errno);
            }
            if (archive_write_data(a_, buffer, static_cast<size_t>(n)) < 0)
                return writer_failure(a_, path_);
            size -= n;
        }
        return {};
    }

    archive* a_;
    const fs::path& path_;
    FileId self_;
};

template <class Writer>
Status write_all(Writer& writer, const std::vector<fs::path>& files) {
    for (const auto& input : files) {
        if (auto added = writer.add_input(input); !added)
            return added;
    }
    return writer.finish();
}

}  // namespace

Status create_archive(const std::vector<fs::path>& files, const fs::path& path,
                      std::string_view format) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return fail("Could not create " + path_to_text(path) + ": " + os_error_text(errno));
    if (format != "zip" && format != "tar" && format != "tgz")
        return fail("Unsupported archive format: " + std::string(format));
    const FileId self = id_of(st);

    if (format == "zip") {
        ZipWriter zip(file.get(), path, self, std::time(nullptr));
        if (auto written = write_all(zip, files); !written)
            return written;
    } else {
        const Utf8Locale utf8_names;
        ArchiveOutput output(file.get(), format == "tgz");
        if (const int error = output.start(); error != 0)
            return write_failure(path, os_error_text(error));
        auto writer = open_writer(output, path);
        if (!writer)
            return writer.failure();
        TarWriter tar(writer->get(), path, self);
        if (auto written = write_all(tar, files); !written)
            return written;
        if (const int error = output.finish(); error != 0)
            return write_failure(path, os_error_text(error));
    }
    if (const int error = file.close(); error != 0)
        return write_failure(path, os_error_text(error));
    return {};
}

}  // namespace orbel
