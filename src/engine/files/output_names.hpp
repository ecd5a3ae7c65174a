#pragma once
// Where outputs go and under which name: a name is reserved by creating the file, never
// overwritten, and the output is written through the descriptor that created it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

std::filesystem::path resolve_output_dir(
    const std::optional<std::filesystem::path>& output_directory,
    const std::filesystem::path& input);
std::string derive_output_stem(const std::filesystem::path& input);

// An output as its run created it: the folder it was made in, its name there, and the file it
// was created as. Taking it back removes the name only while it still holds that very file, so a
// folder or name swapped meanwhile by someone else never costs another file.
struct ReservedName {
    std::filesystem::path folder;
    std::filesystem::path name;  // one component
    dev_t device = 0;
    ino_t inode = 0;

    std::filesystem::path path() const { return folder / name; }
};

// Takes back an output that is no longer open: the folder is opened once, and the name removed
// from it only while it holds the file that was created. Anything else is left alone.
void take_back(const ReservedName& reserved);

// A reserved output: the name this run created, and the open file behind it. It is written
// only through that file, never by opening the name again, which someone able to write in the
// folder could meanwhile have swapped for a link. It is taken back unless the step writing it
// keeps it, so a step that fails, or that an exception leaves, leaves no empty or cut-off file
// looking like a result.
class ReservedOutput {
  public:
    ReservedOutput(ReservedName reserved, FileDescriptor folder, FileDescriptor file);
    ~ReservedOutput();
    ReservedOutput(ReservedOutput&& other) noexcept;
    ReservedOutput& operator=(ReservedOutput&&) = delete;
    ReservedOutput(const ReservedOutput&) = delete;
    ReservedOutput& operator=(const ReservedOutput&) = delete;

    // The name, for results and sentences.
    const std::filesystem::path& path() const { return path_; }
    // Where and as what it was created, to take it back later.
    const ReservedName& reserved_name() const { return reserved_; }
    // The reserved file, open for reading and writing.
    int descriptor() const { return file_.get(); }
    // The output is complete: its descriptor is closed and it stays. A close that fails (on a
    // network file system, written data may be lost only then) takes it back and fails.
    Result<std::filesystem::path> keep();

  private:
    std::filesystem::path path_;
    ReservedName reserved_;
    FileDescriptor folder_;
    FileDescriptor file_;
    bool kept_ = false;
};

// The outputs a step that makes several has kept so far: taken back together unless released
// to the caller, so that a step failing part-way leaves none of them.
class KeptOutputs {
  public:
    KeptOutputs() = default;
    ~KeptOutputs();
    KeptOutputs(const KeptOutputs&) = delete;
    KeptOutputs& operator=(const KeptOutputs&) = delete;

    // Keeps the output (see ReservedOutput::keep) and remembers it.
    Status keep(ReservedOutput& output);
    // The kept outputs' names, which now stay.
    std::vector<std::filesystem::path> release();

  private:
    std::vector<ReservedName> names_;
    std::vector<std::filesystem::path> paths_;
};

// Creates "{stem}{tag}{ suffix}.{extension}" in `dir`, empty, with the permission bits `mode`
// (less the umask), and hands it over open. An output made from sources takes their mode
// (source_file.hpp: output_mode), so that it is no more readable than they are.
inline constexpr mode_t kNewFileMode = 0666;
Result<ReservedOutput> create_unique_output(const std::filesystem::path& dir, std::string_view stem,
                                            std::string_view tag, std::string_view extension,
                                            mode_t mode = kNewFileMode);

// A process that runs steps for another (the worker) tells it of each name as it is reserved,
// so that the names can be taken back if the process dies on the way. Set once, before any
// step runs; none by default.
using ReservationObserver = void (*)(const ReservedName& reserved);
void observe_output_reservations(ReservationObserver observer);
// And of each output kept, so that a process dying later takes back only what it had not
// finished. Set once, before any step runs; none by default.
using KeptObserver = void (*)(const ReservedName& kept);
void observe_kept_outputs(KeptObserver observer);

}  // namespace orbel
