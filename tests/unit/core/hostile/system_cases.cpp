// Archives of hostile folders: links out of them, links that lead nowhere, files cut short, and
// a file far larger than the memory the archive may take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/engine/archive/archive_reading.hpp"
#include "core/hostile/hostile_case.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kMiB = rlim_t{1} << 20;

const FileFormat kZip{"zip", "ZIP archive", FileFamily::archive};
const FileFormat kTar{"tar", "TAR archive", FileFamily::archive};
const FileFormat kTgz{"tgz", "Gzip TAR", FileFamily::archive};

constexpr std::string_view kPrivate = "private-content-never-archived";

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A dropped folder holding one file and, named `link`, a link to `target`.
std::vector<fs::path> folder_with_link(const fs::path& dir, const fs::path& target) {
    fs::create_directory(dir / "Drop");
    write(dir / "Drop" / "a.txt", "a");
    fs::create_symlink(target, dir / "Drop" / "link");
    return {dir / "Drop"};
}

std::function<ItemResult(const std::vector<fs::path>&)> archive_as(const FileFormat& format) {
    return [&format](const std::vector<fs::path>& sources) {
        return convert_files(sources, format, {});
    };
}

// The tar must not hold the private file's bytes, which its link points to.
ItemResult tar_without_private_content(const std::vector<fs::path>& sources) {
    ItemResult result = convert_files(sources, kTar, {});
    for (const auto& output : result.outputs) {
        std::ifstream in(output, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.find(kPrivate) != std::string::npos)
            return item_result_failed("the archive holds content from outside the dropped folder");
    }
    return result;
}

// A file of the kernel's that says it is larger than what reading it gives, as a file cut short
// after its size was read would be.
fs::path shrinking_file() {
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                             "/sys/kernel/profiling"}) {
        std::error_code error;
        if (fs::file_size(path, error) == 4096)
            return path;
    }
    throw std::runtime_error("no file here reads shorter than its size");
}

// A file of 2 GiB that takes no disk: four times the address space its zip may use.
std::vector<fs::path> large_sparse_file(const fs::path& dir) {
    write(dir / "large.bin", "");
    fs::resize_file(dir / "large.bin", std::uintmax_t{2} << 30);
    return {dir / "large.bin"};
}

// A dropped folder whose folders nest `levels` deep, one file at the bottom. Each is made
// relative to the one above, since the path of the deepest is far longer than a path can be.
std::vector<fs::path> deep_folder(const fs::path& dir, int levels) {
    fs::create_directory(dir / "Deep");
    FileDescriptor folder(::open((dir / "Deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < levels; ++level) {
        if (::mkdirat(folder.get(), "d", 0755) != 0)
            throw std::runtime_error("could not make a folder");
        folder = FileDescriptor(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    FileDescriptor file(::openat(folder.get(), "end.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0 || ::write(file.get(), "end", 3) != 3)
        throw std::runtime_error("could not write the deepest file");
    return {dir / "Deep"};
}

// The zip must pass unzip's own test of every entry.
ItemResult zip_that_unzip_accepts(const std::vector<fs::path>& sources) {
    ItemResult result = convert_files(sources, kZip, {});
    for (const auto& output : result.outputs) {
        const ToolRun tested = run_tool({"unzip", "-t", "-qq", output});
        if (tested.exit_code != 0)
            return item_result_failed("unzip -t: " + tested.output);
    }
    return result;
}

}  // namespace

std::vector<HostileCase> system_hostile_cases() {
    return {
        {"tar_link_out_of_the_dropped_folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "private");
             write(dir / "private" / "secret.txt", kPrivate);
             return folder_with_link(dir, dir / "private");
         },
         tar_without_private_content, ""},
        {"tgz_link_to_the_root_folder",
         [](const fs::path& dir) { return folder_with_link(dir, "/"); }, archive_as(kTgz), ""},
        {"tar_dangling_link", [](const fs::path& dir) { return folder_with_link(dir, "nowhere"); },
         archive_as(kTar), ""},
        {"tar_source_cut_short",
         [](const fs::path& dir) {
             fs::create_symlink(shrinking_file(), dir / "short.txt");
             return std::vector<fs::path>{dir / "short.txt"};
         },
         archive_as(kTar), "short.txt: the file became shorter while it was being read"},
        {"zip_source_cut_short",
         [](const fs::path& dir) {
             fs::create_symlink(shrinking_file(), dir / "short.txt");
             return std::vector<fs::path>{dir / "short.txt"};
         },
         archive_as(kZip), "short.txt: the file became shorter while it was being read"},
        // Past what any path can name: refused, in memory that does not grow with the depth.
        {"zip_folder_3000_levels_deep", [](const fs::path& dir) { return deep_folder(dir, 3000); },
         archive_as(kZip), "Deep: its folders nest more than 2048 levels deep",
         ChildLimits{512 * kMiB}},
        {"tar_folder_3000_levels_deep", [](const fs::path& dir) { return deep_folder(dir, 3000); },
         archive_as(kTar), "Deep: its folders nest more than 2048 levels deep",
         ChildLimits{512 * kMiB}},
        // As deep as a path can name: archived whole, in far less than the 200 MB a walk takes
        // that holds every folder above the one it reads.
        {"tar_folder_2000_levels_deep", [](const fs::path& dir) { return deep_folder(dir, 2000); },
         archive_as(kTar), "", ChildLimits{320 * kMiB}},
        // Deflating 2 GiB takes a while on a loaded machine: the time limit is generous.
        {"zip_file_far_larger_than_memory", large_sparse_file, zip_that_unzip_accepts, "",
         ChildLimits{512 * kMiB, std::chrono::seconds(240)}},
    };
}

}  // namespace orbel::test
