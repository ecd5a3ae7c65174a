// Placeholders until archives, subtitles and tables land; removed then.
#include "engine/archive.hpp"
#include "engine/subtitles.hpp"
#include "engine/tables.hpp"

namespace orbel {

Status create_archive(const std::vector<std::filesystem::path>&, const std::filesystem::path&,
                      std::string_view) {
    return fail("Archives are not available yet.");
}
Result<std::vector<SubtitleCue>> parse_subtitle_cues(const std::filesystem::path&) {
    return fail("Subtitles are not available yet.");
}
std::optional<double> parse_subtitle_time(std::string_view) {
    return std::nullopt;
}
Status write_subtitles(const std::vector<SubtitleCue>&, const std::filesystem::path&) {
    return fail("Subtitles are not available yet.");
}
std::vector<TableRow> parse_delimited(std::string_view, char) {
    return {};
}
std::string quote_delimited_field(std::string_view field, char) {
    return std::string(field);
}
Status write_delimited(const std::vector<TableRow>&, char, const std::filesystem::path&) {
    return fail("Tables are not available yet.");
}

}  // namespace orbel
