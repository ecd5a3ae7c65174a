#pragma once
// What the program and its worker say to each other over their one socket. The program sends one
// job; the worker answers with a frame per output name it reserves, a frame per output it
// finished, a frame per file it starts on, and one final frame. Frames are a kind byte, a 32-bit
// length and that many bytes; paths travel as their raw bytes, so a name that is not UTF-8 arrives
// unchanged. The program reads the worker as it would an untrusted peer: every kind of frame has
// its own cap, and a buffer grows only with the bytes that actually arrive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ffmpeg.hpp"
#include "domain/item_result.hpp"
#include "domain/items.hpp"
#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel::worker {

struct WorkerJob {
    WheelItem item;
    std::vector<std::filesystem::path> files;
    ConvertOptions options;
    std::vector<std::string> prompt_values;
    // The program's FFmpeg, when it found one: the worker need not probe for it again.
    std::optional<FfmpegInfo> ffmpeg = std::nullopt;
};

enum class FrameKind : char {
    job = 'J',
    reserved = 'R',        // an output name, just created
    kept = 'K',            // an output of a finished step: it stays should the worker die later
    working_on = 'F',      // the source file the next step works on
    memory_refused = 'M',  // an allocation failed: a death that follows is the limit's doing
    result = 'D',          // the run's ItemResult; the last frame
    fault = 'X',           // the run broke an invariant; the text says which
};

struct Frame {
    FrameKind kind = FrameKind::job;
    std::string payload;
};

// The program's job: it comes from the program itself, so its cap only guards the worker against
// a stream that is not a job at all.
inline constexpr std::size_t max_job_payload = 256u * 1024 * 1024;
// A reserved or kept name: two paths of at most PATH_MAX bytes, their lengths, device and inode.
inline constexpr std::size_t max_name_payload = 2 * (4 + 4096) + 16;
// The file being worked on: one path.
inline constexpr std::size_t max_path_payload = 4096;
// A fault's text: the what() of an exception, a sentence or two.
inline constexpr std::size_t max_fault_payload = 16 * 1024;
// A result's status, message and text (a long recognised text, a Details listing), without its
// outputs: each output is one of the names the run reserved and adds its own path to the cap.
inline constexpr std::size_t max_result_payload = 4u * 1024 * 1024;
// The outputs a result may list, and the names a run may reserve: a split of a book of ten
// thousand pages; a worker claiming more is not believed.
inline constexpr std::size_t max_run_outputs = 10'000;

// The most a frame of `kind` may carry; none for a kind the protocol does not know.
std::optional<std::size_t> payload_cap(FrameKind kind);

std::string encode_frame(FrameKind kind, std::string_view payload);

std::string encode_job(const WorkerJob& job);
Result<WorkerJob> decode_job(std::string_view bytes);

std::string encode_result(const ItemResult& result);
Result<ItemResult> decode_result(std::string_view bytes);

// An output name as the worker created it: folder, name, device and inode.
std::string encode_reserved(const ReservedName& name);
Result<ReservedName> decode_reserved(std::string_view bytes);

std::string encode_path(const std::filesystem::path& path);
std::filesystem::path decode_path(std::string_view bytes);

// Writes every byte, retrying after interruptions; never raises SIGPIPE on a socket.
Status write_all(int fd, std::string_view bytes);

// Reads frames one by one from a descriptor.
class FrameReader {
  public:
    // The most a frame of a kind may carry, nothing for a kind that is refused.
    using Caps = std::function<std::optional<std::size_t>(FrameKind)>;

    explicit FrameReader(int fd, Caps caps = payload_cap) : fd_(fd), caps_(std::move(caps)) {}
    // The next frame; nothing at a clean end of the stream; an error for a cut-off frame, a frame
    // of an unknown kind or over its cap, or a failed read. The payload grows with what arrives,
    // never with what the header promises.
    Result<std::optional<Frame>> next();

  private:
    // False at the end of the stream before any byte arrived.
    Result<bool> read_exactly(char* out, std::size_t size);
    Status read_payload(std::string& payload, std::size_t size);
    int fd_;
    Caps caps_;
};

}  // namespace orbel::worker
