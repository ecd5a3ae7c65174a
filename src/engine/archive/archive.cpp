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
#include "engine/archive/zip_times.hpp"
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

Failure writer_failure(archive* a) {
    const char* text = archive_error_string(a);
    return fail(text != nullptr ? text : "Archive write error");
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

Result<ArchiveWriter> open_writer(ArchiveOutput& output, bool zip) {
    ArchiveWriter writer(archive_write_new());
    archive* a = writer.get();
    if (zip) {
        archive_write_set_format_zip(a);
        archive_write_set_options(a,
                                  "zip:compression=deflate,zip:compression-level=6,"
                                  "zip:hdrcharset=UTF-8");
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_set_options(a, "hdrcharset=UTF-8");
    }
    // No padding after the end of the archive: a tar ends with its two zero blocks.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &output, nullptr, write_callback, nullptr) != ARCHIVE_OK)
        return writer_failure(a);
    return writer;
}

// ---- folder walks ------------------------------------------------------------------------------

// How a walk words what it cannot read: the zip's folder walk names the path, the tar writer
// gives the system's text alone.
using ReadFailure = Failure (*)(const fs::path& path, int error);

Failure walker_read_failure(const fs::path& path, int error) {
    return fail("Could not read " + path_to_text(path) + ": " + os_error_text(error));
}

Failure system_read_failure(const fs::path&, int error) {
    return fail(os_error_text(error));
}

// One item met in a walk: its path, its name relative to the dropped folder, and its status
// (of the link itself or of its target, as the walk asks).
struct WalkItem {
    fs::path path;
    std::string relative;
    struct stat st;
};

// Visits everything below `root` depth-first, in the order the file system lists it. With
// `follow_links` a link counts as what it points to; a link back to a folder being walked is
// left out, since following it would never end.
class FolderWalk {
  public:
    FolderWalk(bool follow_links, ReadFailure read_failure,
               std::function<Status(const WalkItem&)> visit)
        : follow_links_(follow_links), read_failure_(read_failure), visit_(std::move(visit)) {}

    Status walk(const fs::path& root, const struct stat& root_st) {
        ancestors_.push_back(id_of(root_st));
        return walk_below(root, "");
    }

  private:
    Status walk_below(const fs::path& folder, const std::string& prefix) {
        std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
        if (!dir)
            return read_failure_(folder, errno);
        for (;;) {
            errno = 0;
            const dirent* item = readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0)
                    return read_failure_(folder, errno);
                return {};
            }
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            WalkItem walked{folder / name, prefix + lossy_utf8(name), {}};
            const int rc = follow_links_ ? ::stat(walked.path.c_str(), &walked.st)
                                         : ::lstat(walked.path.c_str(), &walked.st);
            if (rc != 0)
                return read_failure_(walked.path, errno);
            const bool folder_item = S_ISDIR(walked.st.st_mode);
            if (folder_item && is_ancestor(id_of(walked.st)))
                continue;
            if (auto visited = visit_(walked); !visited)
                return visited;
            if (folder_item) {
                ancestors_.push_back(id_of(walked.st));
                auto below = walk_below(walked.path, walked.relative + "/");
                ancestors_.pop_back();
                if (!below)
                    return below;
            }
        }
    }

    bool is_ancestor(const FileId& id) const {
        for (const auto& ancestor : ancestors_) {
            if (ancestor == id)
                return true;
        }
        return false;
    }

    bool follow_links_;
    ReadFailure read_failure_;
    std::function<Status(const WalkItem&)> visit_;
    std::vector<FileId> ancestors_;
};

// ---- zip ---------------------------------------------------------------------------------------

// Zip entries carry the UTC clock as their DOS date and time. libarchive derives those fields from
// local time, so it is handed the instant whose local reading is the current UTC reading; the
// extended timestamp it writes from that instant is set back to the true moment afterwards.
time_t utc_reading_as_local(time_t now) {
    struct tm utc {};
    if (gmtime_r(&now, &utc) == nullptr)
        return now;
    utc.tm_isdst = -1;
    const time_t shifted = mktime(&utc);
    return shifted == -1 ? now : shifted;
}

// The bytes of a regular file, read whole; none when the path is not a regular file. It is opened
// without waiting, so a named pipe or a device put in its place is never waited on or read.
Result<std::optional<std::string>> read_regular_file(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return fail(os_error_text(errno));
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
            return fail(os_error_text(errno));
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
    ZipWriter(archive* a, FileId self, time_t now)
        : a_(a), self_(self), time_(utc_reading_as_local(now)) {}

    Status add_input(const fs::path& input) {
        struct stat st;
        const bool found = ::stat(input.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) {
            // Only regular files are entries; pipes, sockets and devices are never opened.
            FolderWalk walk(false, walker_read_failure, [this](const WalkItem& item) -> Status {
                if (!S_ISREG(item.st.st_mode) || id_of(item.st) == self_)
                    return {};
                return add_entry(item.path, zip_entry_name(item.relative), true);
            });
            return walk.walk(input, st);
        }
        if (found && id_of(st) == self_)
            return fail("An archive cannot contain itself.");
        if (found && !S_ISREG(st.st_mode))
            return not_regular(input);
        std::string name = lossy_utf8(final_component(input));
        return add_entry(input, name.empty() ? "file" : zip_entry_name(std::move(name)), false);
    }

    Status finish() {
        if (archive_write_close(a_) != ARCHIVE_OK)
            return writer_failure(a_);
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
        const std::string& data = **read;
        if (!names_.insert(name).second)
            return fail("Duplicate filename: " + name);
        Entry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        archive_entry_set_mtime(entry.get(), time_, 0);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN)
            return writer_failure(a_);
        if (!data.empty() && archive_write_data(a_, data.data(), data.size()) < 0)
            return writer_failure(a_);
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN)
            return writer_failure(a_);
        return {};
    }

    archive* a_;
    FileId self_;
    time_t time_;
    std::set<std::string> names_;
};

// ---- tar ---------------------------------------------------------------------------------------

class TarWriter {
  public:
    TarWriter(archive* a, FileId self) : a_(a), self_(self) {}

    Status add_input(const fs::path& input) {
        struct stat st;
        if (::stat(input.c_str(), &st) != 0)
            return system_read_failure(input, errno);
        if (id_of(st) == self_)
            return fail("An archive cannot contain itself.");
        const std::string name = lossy_utf8(final_component(input));
        if (auto added = add_entry(input, name, st); !added)
            return added;
        if (!S_ISDIR(st.st_mode))
            return {};
        const std::string prefix = name.empty() ? "" : name + "/";
        FolderWalk walk(true, system_read_failure, [&](const WalkItem& item) -> Status {
            if (id_of(item.st) == self_)
                return {};
            return add_entry(item.path, prefix + item.relative, item.st);
        });
        return walk.walk(input, st);
    }

    Status finish() {
        if (archive_write_close(a_) != ARCHIVE_OK)
            return writer_failure(a_);
        return {};
    }

  private:
    // Writes the header from the file's status; a regular file's contents follow, streamed.
    Status add_entry(const fs::path& path, const std::string& name, const struct stat& seen) {
        FileDescriptor file(S_ISREG(seen.st_mode) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                                                  : -1);
        struct stat st = seen;
        if (S_ISREG(seen.st_mode)) {
            if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
                return system_read_failure(path, errno);
        }
        Entry entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        if (!S_ISREG(st.st_mode))
            archive_entry_set_size(entry.get(), 0);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN)
            return writer_failure(a_);
        if (file.get() >= 0) {
            if (auto streamed = stream_contents(file.get(), path, st.st_size); !streamed)
                return streamed;
        }
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN)
            return writer_failure(a_);
        return {};
    }

    // Copies at most `size` bytes; a file that shrank meanwhile is padded by the writer.
    Status stream_contents(int fd, const fs::path& path, off_t size) {
        char buffer[1 << 16];
        while (size > 0) {
            const ssize_t n =
                ::read(fd, buffer, static_cast<size_t>(std::min<off_t>(size, sizeof buffer)));
            if (n == 0)
                return {};
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return system_read_failure(path, errno);
            }
            if (archive_write_data(a_, buffer, static_cast<size_t>(n)) < 0)
                return writer_failure(a_);
            size -= n;
        }
        return {};
    }

    archive* a_;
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
    // Read back too: a finished zip gets its entries' extended timestamps set in place.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return fail("Could not create " + path_to_text(path) + ": " + os_error_text(errno));
    if (format != "zip" && format != "tar" && format != "tgz")
        return fail("Unsupported archive format: " + std::string(format));
    const FileId self = id_of(st);

    const Utf8Locale utf8_names;
    ArchiveOutput output(file.get(), format == "tgz");
    if (const int error = output.start(); error != 0)
        return fail(os_error_text(error));
    auto writer = open_writer(output, format == "zip");
    if (!writer)
        return writer.failure();
    Status written;
    if (format == "zip") {
        const time_t now = std::time(nullptr);
        ZipWriter zip(writer->get(), self, now);
        written = write_all(zip, files);
        if (written)
            written = set_zip_extended_times(file.get(), now);
    } else {
        TarWriter tar(writer->get(), self);
        written = write_all(tar, files);
    }
    if (!written)
        return written;
    if (const int error = output.finish(); error != 0)
        return fail(os_error_text(error));
    if (const int error = file.close(); error != 0)
        return fail(os_error_text(error));
    return {};
}

}  // namespace orbel
