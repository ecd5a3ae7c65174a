#include "engine/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "engine/archive/source_items.hpp"
#include "engine/archive/zip_writer.hpp"
#include "engine/files/write_all.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;

// ---- handles -----------------------------------------------------------------------------------

struct ArchiveWriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterFree>;

struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// Names reach libarchive as the file system's bytes, which it reads through the thread's locale:
// under C.UTF-8 a UTF-8 name is stored as UTF-8 text, and any other keeps its bytes, marked as
// binary. Archives are written under C.UTF-8 whatever the program's locale.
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
    int write_raw(const char* data, size_t size) { return write_all(fd_, {data, size}); }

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

// ---- zip ---------------------------------------------------------------------------------------

// On Linux a backslash is an ordinary character of a file name, but zip readers on Windows and
// unzip take it for a folder separator, so that a file named ..\..\x would land outside the
// folder it is extracted into. It becomes an underscore: a name never gains a separator.
std::string zip_entry_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

Failure not_regular(const fs::path& path) {
    return fail(path_to_text(path) + " is not a regular file.");
}

class ZipArchive {
  public:
    ZipArchive(int fd, const fs::path& path, FileId self, time_t now)
        : zip_(fd, now), path_(path), self_(self) {}

    Status add_input(const fs::path& input) {
        auto item = open_dropped(input);
        if (!item)
            return item.failure();
        if (S_ISDIR(item->st.st_mode)) {
            // Only regular files are entries: folders, links, pipes and devices are left out.
            return walk_folder(*item, [this](const SourceItem& walked) -> Status {
                if (!S_ISREG(walked.st.st_mode) || id_of(walked.st) == self_)
                    return {};
                return add_entry(walked, zip_entry_name(walked.relative));
            });
        }
        if (id_of(item->st) == self_)
            return fail("An archive cannot contain itself.");
        if (!S_ISREG(item->st.st_mode))
            return not_regular(input);
        const std::string name = final_component(input);
        return add_entry(*item, name.empty() ? "file" : zip_entry_name(name));
    }

    Status finish() {
        if (auto finished = zip_.finish(); !finished)
            return write_failure(path_, finished.error());
        return {};
    }

  private:
    // Streams the file into its entry, up to the size it had when it was opened.
    Status add_entry(const SourceItem& file, const std::string& name) {
        if (!names_.insert(name).second)
            return fail("Duplicate filename: " + lossy_utf8(name));
        const auto size = static_cast<std::uint64_t>(file.st.st_size);
        if (auto begun = zip_.begin(name, size); !begun)
            return write_failure(path_, begun.error());
        auto read = read_contents(file, file.st.st_size, [this](std::string_view bytes) -> Status {
            if (auto written = zip_.write(bytes); !written)
                return write_failure(path_, written.error());
            return {};
        });
        if (!read)
            return read;
        if (auto ended = zip_.end(); !ended)
            return write_failure(path_, ended.error());
        return {};
    }

    ZipFileWriter zip_;
    const fs::path& path_;
    FileId self_;
    std::set<std::string> names_;  // raw bytes: names that differ only in invalid bytes differ
};

// ---- tar ---------------------------------------------------------------------------------------

class TarArchive {
  public:
    TarArchive(archive* a, const fs::path& path, FileId self) : a_(a), path_(path), self_(self) {}

    Status add_input(const fs::path& input) {
        auto item = open_dropped(input);
        if (!item)
            return item.failure();
        if (id_of(item->st) == self_)
            return fail("An archive cannot contain itself.");
        const std::string name = final_component(input);
        if (auto added = add_entry(*item, name); !added)
            return added;
        if (!S_ISDIR(item->st.st_mode))
            return {};
        const std::string prefix = name.empty() ? "" : name + "/";
        return walk_folder(*item, [&](const SourceItem& walked) -> Status {
            if (id_of(walked.st) == self_)
                return {};
            return add_entry(walked, prefix + walked.relative);
        });
    }

    Status finish() {
        if (archive_write_close(a_) != ARCHIVE_OK)
            return writer_failure(a_, path_);
        return {};
    }

  private:
    // Writes the header from the item's own status; a regular file's contents follow, streamed,
    // and a link is stored as a link with the text it points to. The name is kept byte for byte,
    // as tar does, so names that are not UTF-8 stay apart.
    Status add_entry(const SourceItem& item, const std::string& name) {
        Entry entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &item.st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (S_ISLNK(item.st.st_mode)) {
            auto target = read_link_text(item);
            if (!target)
                return target.failure();
            archive_entry_set_symlink(entry.get(), target->c_str());
        }
        const bool regular = S_ISREG(item.st.st_mode);
        if (!regular)
            archive_entry_set_size(entry.get(), 0);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN)
            return writer_failure(a_, path_);
        if (regular) {
            auto read = read_contents(item, item.st.st_size, [this](std::string_view bytes) {
                return archive_write_data(a_, bytes.data(), bytes.size()) < 0
                           ? Status(writer_failure(a_, path_))
                           : Status();
            });
            if (!read)
                return read;
        }
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN)
            return writer_failure(a_, path_);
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

Status create_archive(const std::vector<fs::path>& files, const fs::path& path, int fd,
                      std::string_view format) {
    if (format != "zip" && format != "tar" && format != "tgz")
        return fail("Unsupported archive format: " + std::string(format));
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return write_failure(path, os_error_text(errno));
    const FileId self = id_of(st);

    if (format == "zip") {
        ZipArchive zip(fd, path, self, std::time(nullptr));
        return write_all(zip, files);
    }
    const Utf8Locale utf8_names;
    ArchiveOutput output(fd, format == "tgz");
    if (const int error = output.start(); error != 0)
        return write_failure(path, os_error_text(error));
    auto writer = open_writer(output, path);
    if (!writer)
        return writer.failure();
    TarArchive tar(writer->get(), path, self);
    if (auto written = write_all(tar, files); !written)
        return written;
    if (const int error = output.finish(); error != 0)
        return write_failure(path, os_error_text(error));
    return {};
}

}  // namespace orbel
