/*
 * Finds a working FFmpeg and answers which targets it can encode. encoder_available looks up the
 * encoders a target needs and compares them with the set from locate_ffmpeg, which on first use
 * probes the candidates by running each with "-encoders" and parsing what it prints. The answer,
 * found or not, is kept in one mutex-guarded cache for the whole process. remember_ffmpeg
 * therefore has an effect only before the first lookup.
 */
#include "domain/ffmpeg.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/path_folders.hpp"
#include "domain/path_text.hpp"

namespace orbel {
namespace {

// Tried first, without checking that it exists: where a locally built FFmpeg is installed.
constexpr std::string_view kFixedCandidate = "/usr/local/bin/ffmpeg";

constexpr std::string_view kExecutableName = "ffmpeg";

// All the listed encoders are needed together: avi is out if either mpeg4 or libmp3lame is
// missing.
struct EncoderNeed {
    std::string_view target_id;
    std::vector<std::string_view> encoders;
};

const std::vector<EncoderNeed>& encoder_needs() {
    static const std::vector<EncoderNeed> needs = {
        {"mp3", {"libmp3lame"}},
        {"m4a", {"aac"}},
        {"wav", {"pcm_s16le"}},
        {"flac", {"flac"}},
        {"aiff", {"pcm_s16be"}},
        {"ogg", {"libopus"}},
        {"opus", {"libopus"}},
        {"wma", {"wmav2"}},
        {"mp4", {"libx264", "aac"}},
        {"mov", {"libx264", "aac"}},
        {"mkv", {"libx264", "aac"}},
        {"webm", {"libvpx-vp9", "libopus"}},
        {"avi", {"mpeg4", "libmp3lame"}},
        {"wmv", {"wmv2", "wmav2"}},
        {"gif", {"gif"}},
        {"webp", {"libwebp"}},
        {"avif", {"libaom-av1"}},
    };
    return needs;
}

// Not probed (empty outer optional), not found (empty inner) or found.
struct FfmpegCache {
    std::mutex mutex;
    std::optional<std::optional<FfmpegInfo>> state;
};

FfmpegCache& cache() {
    static FfmpegCache instance;
    return instance;
}

// Runs the candidate with "-hide_banner -encoders"; its joined output when it exits with 0. A
// synchronous spawn waits for the child itself, without a main loop behind it.
std::optional<std::string> run_encoder_listing(const std::string& candidate) {
    // Passed straight to the program without a shell, so spaces in the path need no quoting. GLib
    // requires the closing nullptr.
    const char* argv[] = {candidate.c_str(), "-hide_banner", "-encoders", nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                  nullptr, nullptr, &out, &err, &status, nullptr) != FALSE;
    const std::string listing =
        lossy_utf8(out != nullptr ? out : "") + lossy_utf8(err != nullptr ? err : "");
    g_free(out);
    g_free(err);
    // A child killed by a signal has no exit status, so WIFEXITED has to be asked before
    // WEXITSTATUS.
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return listing;
}

// The first candidate that runs and exits with 0 wins, whatever encoders it lists; later ones are
// not tried for a fuller set.
std::optional<FfmpegInfo> probe() {
    const char* path_value = std::getenv("PATH");
    for (const auto& candidate : ffmpeg_candidates(
             path_value != nullptr ? std::optional<std::string_view>(path_value) : std::nullopt)) {
        if (auto listing = run_encoder_listing(candidate))
            return FfmpegInfo{candidate, parse_encoder_listing(*listing)};
    }
    return std::nullopt;
}

bool is_space(char c) {
    // Does not depend on the locale and, unlike std::isspace, is well defined for negative char
    // values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words are views into line, so they must not outlive the text behind it.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !is_space(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts as 1.
size_t utf8_length(std::string_view text) {
    size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

std::vector<std::string> ffmpeg_candidates(std::optional<std::string_view> path_value) {
    std::vector<std::string> candidates{std::string(kFixedCandidate)};
    if (!path_value)
        return candidates;
    for (const auto& folder : absolute_path_folders(*path_value)) {
        // A folder whose name is not text is passed over; the others are still searched.
        if (!is_valid_utf8(folder.native()))
            continue;
        candidates.push_back((folder / kExecutableName).native());
    }
    return candidates;
}

std::set<std::string> parse_encoder_listing(std::string_view listing) {
    std::set<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string_view::npos)
            end = listing.size();
        const auto words = split_words(listing.substr(start, end - start));
        // An encoder line starts with a six-character flag column: "V....D libx264 ..." yields
        // libx264. The legend has the same shape, as in "V..... = Video", and is told apart by its
        // "=".
        if (words.size() >= 2 && utf8_length(words[0]) == 6 && words[1] != "=")
            names.emplace(words[1]);
        start = end + 1;
    }
    return names;
}

std::optional<FfmpegInfo> locate_ffmpeg() {
    auto& shared = cache();
    // Held during the probe as well, so threads that ask at the same time wait for one probe
    // instead of each starting FFmpeg.
    std::lock_guard lock(shared.mutex);
    // A failed probe also fills the outer optional, so a missing FFmpeg is not searched for again
    // on each call.
    if (!shared.state)
        shared.state = probe();
    return *shared.state;
}

void remember_ffmpeg(FfmpegInfo info) {
    auto& shared = cache();
    std::lock_guard lock(shared.mutex);
    // An answer of "not found" counts as known too and is not replaced.
    if (!shared.state)
        shared.state = std::move(info);
}

bool encoder_available(std::string_view target_id) {
    for (const auto& need : encoder_needs()) {
        if (need.target_id != target_id)
            continue;
        for (const auto encoder : need.encoders) {
            const auto info = locate_ffmpeg();
            if (!info || !info->encoders.contains(std::string(encoder)))
                return false;
        }
        return true;
    }
    // A target without an entry, such as jpg, is reported as unavailable.
    return false;
}

namespace testing {
void reset_ffmpeg_cache() {
    auto& shared = cache();
    std::lock_guard lock(shared.mutex);
    shared.state.reset();
}
}  // namespace testing

}  // namespace orbel
