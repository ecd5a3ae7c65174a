// Which Tesseract language a recognition uses, from the user's locale names.
#include "engine/recognition/ocr.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

// Locale names are tried in order, so {"pt_BR", "fr_FR"} with eng and fra installed gives fra
// before the English fallback is looked at. Without a match eng wins, then another installed
// language: {"C"} with fra and spa gives fra. An empty set gives nullopt.
TEST(OcrLanguage, LocaleFirstThenEnglishThenAnyInstalled) {
    using Names = std::vector<std::string>;
    using Set = std::set<std::string>;
    struct Case {
        Names locales;
        Set installed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"de_DE.UTF-8", "de_DE", "de", "C"}, {"deu", "eng"}, "deu"},
        {{"de_DE.UTF-8", "C"}, {"eng", "fra"}, "eng"},
        {{"C.UTF-8", "C"}, {"eng"}, "eng"},
        {{"pt_BR", "fr_FR"}, {"eng", "fra"}, "fra"},
        {{"zh_TW.UTF-8"}, {"chi_sim", "chi_tra"}, "chi_tra"},
        {{"zh_CN.UTF-8"}, {"chi_sim", "chi_tra"}, "chi_sim"},
        {{"sr_RS@latin"}, {"srp", "srp_latn"}, "srp_latn"},
        {{"fil_PH.UTF-8"}, {"eng", "fil"}, "fil"},
        {{"C"}, {"fra", "spa"}, "fra"},
        {{"en_US.UTF-8"}, {}, std::nullopt},
    };
    // The first locale name labels a failure, and front() needs a list that is not empty.
    for (const auto& c : cases)
        EXPECT_EQ(choose_ocr_language(c.locales, c.installed), c.expected) << c.locales.front();
}

}  // namespace
}  // namespace orbel
