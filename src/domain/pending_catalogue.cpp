// Placeholders until the catalogue rules and FFmpeg discovery land; this file is removed then.
#include "domain/catalogue.hpp"
#include "domain/ffmpeg.hpp"

namespace orbel {

bool can_convert(const std::filesystem::path&, const FileFormat&) { return false; }
std::vector<FileFormat> applicable_formats(const std::vector<std::filesystem::path>&) { return {}; }
std::vector<WheelItem> wheel_items_from_formats(const std::vector<FileFormat>&) { return {}; }
std::vector<WheelItem> conversion_targets(const std::vector<WheelItem>& items,
                                          const std::vector<std::filesystem::path>&, WheelMode) {
    return items;
}
std::optional<FfmpegInfo> locate_ffmpeg() { return std::nullopt; }
bool encoder_available(std::string_view) { return false; }
std::set<std::string> parse_encoder_listing(std::string_view) { return {}; }
namespace testing {
void reset_ffmpeg_cache() {}
}  // namespace testing

}  // namespace orbel
