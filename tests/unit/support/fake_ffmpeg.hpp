#pragma once
// A stand-in FFmpeg for tests: executable shell scripts named "ffmpeg" in temporary PATH folders.
// Each run appends a line to "<script>.runs", so tests can tell which copies were started.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ffmpeg.hpp"
#include "support/test_support.hpp"

namespace orbel::test {

// Every encoder the conversion targets can ask for.
inline constexpr std::string_view kAllEncoders[] = {
    "libmp3lame", "aac",   "pcm_s16le", "flac", "pcm_s16be", "libopus",    "wmav2",
    "libx264",    "mpeg4", "wmv2",      "gif",  "libwebp",   "libaom-av1", "libvpx-vp9"};

// A listing in FFmpeg's own layout: heading, legend, separator, one row per encoder.
inline std::string encoder_listing(const std::vector<std::string_view>& encoders) {
    std::string text =
        "Encoders:\n V..... = Video\n A..... = Audio\n .F.... = Frame-level multithreading\n"
        " ------\n";
    for (const auto name : encoders)
        text += " A....D " + std::string(name) + "               Some encoder\n";
    return text;
}

inline std::string all_encoders_listing() {
    return encoder_listing({std::begin(kAllEncoders), std::end(kAllEncoders)});
}

class FakeFfmpegPath {
  public:
    // PATH becomes the given folders (created inside a temporary folder); the probe is forgotten.
    explicit FakeFfmpegPath(std::vector<std::string> folders = {"bin"}) {
        std::string path_value;
        for (const auto& folder : folders) {
            std::filesystem::create_directories(dir_ / folder);
            if (!path_value.empty())
                path_value += ':';
            path_value += (dir_ / folder).string();
        }
        if (const char* old = getenv("PATH"))
            saved_path_ = old;
        setenv("PATH", path_value.c_str(), 1);
        orbel::testing::reset_ffmpeg_cache();
    }
    ~FakeFfmpegPath() {
        setenv("PATH", saved_path_.c_str(), 1);
        orbel::testing::reset_ffmpeg_cache();
    }
    FakeFfmpegPath(const FakeFfmpegPath&) = delete;
    FakeFfmpegPath& operator=(const FakeFfmpegPath&) = delete;

    // An ffmpeg in `folder` that prints `listing` on standard output (and `errors` on standard
    // error) and exits with `code`.
    std::filesystem::path install(const std::string& folder, std::string_view listing, int code = 0,
                                  std::string_view errors = {}) {
        const auto script = dir_ / folder / "ffmpeg";
        std::string body = "#!/bin/sh\necho run >> \"$0.runs\"\nprintf '%s' '";
        body += listing;
        body += "'\nprintf '%s' '";
        body += errors;
        body += "' >&2\nexit " + std::to_string(code) + "\n";
        write_file(script, body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    // How many times the ffmpeg in `folder` was started.
    int runs(const std::string& folder) const {
        const auto log = dir_ / folder / "ffmpeg.runs";
        if (!std::filesystem::exists(log))
            return 0;
        const std::string text = read_file(log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    const std::filesystem::path& root() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string saved_path_;
};

}  // namespace orbel::test
