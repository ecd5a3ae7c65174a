#include "engine/media/source_guard.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "domain/path_text.hpp"
#include "engine/image/budget.hpp"
#include "engine/media/media_args.hpp"

namespace orbel {
namespace {

// The demuxers of the audio and video files people keep, each reading its one file and nothing
// it names. Left out: playlists and lists of files (hls, dash, concat, imf), image sequences
// (image2), session descriptions (sdp, rtsp) and everything else that opens more than its input.
constexpr std::string_view kReadableFormats =
    "mov,matroska,avi,asf,flv,mpeg,mpegts,mpegvideo,m4v,h264,hevc,av1,obu,ivf,vc1,ogg,nut,dv,mxf,"
    "gif,apng,mjpeg,mp3,wav,w64,flac,aac,ac3,eac3,aiff,caf,ape,wv,tta,tak,amr,amrnb,amrwb,au,mpc,"
    "mpc8,dts,dtshd,truehd,mlp,oma,dsf,shn,voc,xwma,loas,gsm";

// Formats whose files name other files or addresses to read.
constexpr std::array<std::string_view, 9> kReferringFormats = {
    "hls", "dash", "concat", "imf", "image2", "sdp", "rtsp", "rtp", "webm_dash_manifest"};

// A video step holds a frame many times over: the decoder's reference frames, the filters' queues
// and the encoder's look-ahead. Each frame is charged as ten four-byte-a-pixel copies; x264 is
// held to that by bounding its look-ahead and threads for large frames (media_args.cpp).
constexpr uint64_t kBytesPerFramePixel = 40;
// The VP9 encoder keeps reference and look-ahead buffers of its own whatever its threads:
// 100 to 150 bytes a pixel of the frame (3.9 GB for 5000 × 5000 frames on one thread).
constexpr uint64_t kVp9BytesPerFramePixel = 160;

// What the encoder may hold is counted at four bytes a pixel a frame; x264 takes about 2.5.
constexpr uint64_t kEncoderBytesPerPixel = 4;

constexpr std::string_view kPixelRefusal = "exceeds specified max pixel count";
constexpr std::string_view kFormatRefusal = "Format not on whitelist";
constexpr std::string_view kProtocolRefusal = "not on whitelist";

std::string_view line_around(std::string_view text, size_t at) {
    const size_t start = text.rfind('\n', at);
    const size_t first = start == std::string_view::npos ? 0 : start + 1;
    const size_t end = std::min(text.find('\n', at), text.size());
    return text.substr(first, end - first);
}

// "Picture size 8000x8000 exceeds…" gives "8000 × 8000"; nothing when the line reads otherwise.
std::optional<std::string> refused_frame_size(std::string_view line) {
    constexpr std::string_view kLead = "Picture size ";
    const size_t lead = line.find(kLead);
    if (lead == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(lead + kLead.size());
    uint64_t width = 0, height = 0;
    const auto [x, width_error] = std::from_chars(rest.data(), rest.data() + rest.size(), width);
    if (width_error != std::errc() || x == rest.data() + rest.size() || *x != 'x')
        return std::nullopt;
    const auto [end, height_error] = std::from_chars(x + 1, rest.data() + rest.size(), height);
    if (height_error != std::errc())
        return std::nullopt;
    return std::to_string(width) + " × " + std::to_string(height);
}

// FFmpeg's log lines name the reporting context first: "[hls @ 0x5566…] Format not on whitelist".
std::string_view reporting_format(std::string_view line) {
    const size_t open = line.find('[');
    const size_t at = line.find(" @ ", open);
    if (open == std::string_view::npos || at == std::string_view::npos)
        return {};
    return line.substr(open + 1, at - open - 1);
}

bool is_referring_format(std::string_view name) {
    return std::find(kReferringFormats.begin(), kReferringFormats.end(), name) !=
           kReferringFormats.end();
}

}  // namespace

void push_source_input(std::vector<std::string>& args, int64_t max_frame_pixels,
                       int decoder_threads) {
    args.insert(args.end(),
                {"-protocol_whitelist", "file", "-format_whitelist", std::string(kReadableFormats),
                 "-max_pixels", std::to_string(max_frame_pixels)});
    if (decoder_threads > 0)
        args.insert(args.end(), {"-threads", std::to_string(decoder_threads)});
    args.insert(args.end(), {"-i", descriptor_name(kSourceDescriptor)});
}

int64_t frame_pixel_limit(std::string_view target) {
    const uint64_t per_pixel = target == "webm" ? kVp9BytesPerFramePixel : kBytesPerFramePixel;
    const uint64_t pixels = decoded_image_budget() / per_pixel;
    // FFmpeg takes at most INT32_MAX; a frame of one pixel always passes.
    return static_cast<int64_t>(std::clamp<uint64_t>(pixels, 1, INT32_MAX));
}

int encoder_frame_allowance(uint64_t frame_pixels) {
    const uint64_t frame_bytes = std::max<uint64_t>(frame_pixels, 1) * kEncoderBytesPerPixel;
    const uint64_t frames = decoded_image_budget() / 2 / frame_bytes;
    return static_cast<int>(std::min<uint64_t>(frames, INT32_MAX));
}

std::optional<std::string> explain_refusal(const std::filesystem::path& input,
                                           std::string_view errors) {
    const std::string lead = "Could not read " + path_to_text(input) + ": ";
    if (const size_t at = errors.find(kPixelRefusal); at != std::string_view::npos) {
        const auto size = refused_frame_size(line_around(errors, at));
        return lead + "its frames are " + (size ? *size + " pixels, more" : "larger") +
               " than Orbel can hold in memory.";
    }
    if (const size_t at = errors.find(kFormatRefusal); at != std::string_view::npos) {
        const std::string_view format = reporting_format(line_around(errors, at));
        if (!is_referring_format(format))
            return lead + "it is not audio or video in a format Orbel reads (" +
                   lossy_utf8(format) + ").";
    } else if (errors.find(kProtocolRefusal) == std::string_view::npos) {
        return std::nullopt;
    }
    return lead +
           "it is a playlist that names other files or addresses, which Orbel does not open.";
}

}  // namespace orbel
