#pragma once
// What a source holds, counted before any of it is decoded. FFmpeg copies the source's audio and
// video packets, undecoded, into a listing of one line a packet that names each stream's frame
// size or sample rate. A few bytes can claim work without end: hundreds of frames of a large
// screen each drawing one pixel, or a million samples at one a second, which the resampler
// stretches to days of sound. Both are refused here, before FFmpeg decodes a frame.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct SurveyedStream {
    bool video = false;
    bool audio = false;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t sample_rate = 0;
    uint64_t packets = 0;
};

// FFmpeg's listing (its framecrc format), read as it comes.
class SurveyListing {
  public:
    void add(std::string_view piece);
    // The streams by their number, once the listing has ended.
    const std::map<int, SurveyedStream>& streams() const { return streams_; }

  private:
    void read_line(std::string_view line);

    std::map<int, SurveyedStream> streams_;
    std::string partial_;  // the start of a line still arriving
};

// Copies the audio and video packets of the source (on kSourceDescriptor) into the listing on
// standard output.
std::vector<std::string> survey_run(int64_t max_frame_pixels);

// The pixels of the source's largest frame; 0 without video.
uint64_t largest_frame_pixels(const std::map<int, SurveyedStream>& streams);

// Refuses a source whose frames FFmpeg could not hold, whose frames together claim far more
// pixels than its bytes can hold, or whose audio has a sample rate no recording uses. The
// sentence names `input`.
Status judge_survey(const std::filesystem::path& input,
                    const std::map<int, SurveyedStream>& streams, uint64_t source_bytes,
                    int64_t max_frame_pixels);

}  // namespace orbel
