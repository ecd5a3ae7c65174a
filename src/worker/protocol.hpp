#pragma once
// What the program and its worker say to each other over their one socket. The program sends one
// job; the worker answers with a frame per output name it reserves, a frame per file it starts
// on, and one final frame. Frames are a kind byte, a 32-bit length and that many bytes; paths
// travel as their raw bytes, so a name that is not UTF-8 arrives unchanged.

#include <cstdint>
#include <filesystem>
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
    working_on = 'F',      // the source file the next step works on
    memory_refused = 'M',  // an allocation failed: a death that follows is the limit's doing
    result = 'D',          // the run's ItemResult; the last frame
    fault = 'X',           // the run broke an invariant; the text says which
};

struct Frame {
    FrameKind kind = FrameKind::job;
    std::string payload;
};

// Far above any legitimate answer (a long recognised text), far below what would hurt the
// program that reads it.
inline constexpr std::uint32_t max_frame_payload = 256u * 1024 * 1024;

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
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next frame; nothing at a clean end of the stream; an error for a cut-off or oversized
    // frame or a failed read.
    Result<std::optional<Frame>> next();

  private:
    // False at the end of the stream before `size` bytes arrived.
    Result<bool> read_exactly(char* out, std::size_t size);
    int fd_;
};

}  // namespace orbel::worker
