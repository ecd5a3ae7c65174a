// Text recognition with Tesseract: one engine per image, limited to the calling thread.
#include "engine/recognition/ocr.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/out_of_memory.hpp"
#include "engine/image/images.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNoLanguage =
    "No OCR language is installed. Add one with a tesseract-ocr-* language package, for example "
    "sudo apt install tesseract-ocr-eng.";
constexpr std::string_view kNoText = "No readable text was found in this image.";
constexpr std::string_view kOcrFailed = "The OCR operation failed.";

// Tesseract names its languages by three-letter codes; locales use the two-letter ones.
const std::map<std::string, std::string, std::less<>>& tesseract_codes() {
    static const std::map<std::string, std::string, std::less<>> codes = {
        {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"},
        {"bg", "bul"}, {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"},
        {"co", "cos"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dz", "dzo"},
        {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"},
        {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"},
        {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
        {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"},
        {"iu", "iku"}, {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"},
        {"kn", "kan"}, {"ko", "kor"}, {"ku", "kmr"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"},
        {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"}, {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"},
        {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"}, {"nb", "nor"},
        {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"}, {"or", "ori"},
        {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"},
        {"sa", "san"}, {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},
        {"sr", "srp"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"},
        {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"tl", "tgl"}, {"to", "ton"}, {"tr", "tur"},
        {"tt", "tat"}, {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"},
        {"yi", "yid"}, {"yo", "yor"},
    };
    return codes;
}

// "zh_TW.UTF-8" gives "chi_tra", "sr_RS@latin" gives "srp_latn", "de" gives "deu"; "C" gives "".
std::string tesseract_language(std::string_view locale) {
    const size_t at = locale.find('@');
    const std::string_view modifier = at == std::string_view::npos ? "" : locale.substr(at + 1);
    locale = locale.substr(0, std::min(locale.find('.'), at));
    const size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? "" : locale.substr(underscore + 1);

    if (language == "zh")
        return territory == "TW" || territory == "HK" || territory == "MO" ? "chi_tra" : "chi_sim";
    if (language == "sr" && modifier == "latin")
        return "srp_latn";
    if (language == "uz" && modifier == "cyrillic")
        return "uzb_cyrl";
    if (const auto found = tesseract_codes().find(language); found != tesseract_codes().end())
        return found->second;
    if (language.size() == 3)
        return std::string(language);
    return "";
}

// TESSDATA_PREFIX names the folder the way Tesseract itself reads it; otherwise the folder of
// the system's Tesseract data.
std::filesystem::path tessdata_folder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != 0)
        return prefix;
    return ORBEL_TESSDATA_DIR;
}

std::set<std::string> installed_languages(const std::filesystem::path& folder) {
    std::set<std::string> languages;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".traineddata")
            continue;
        const std::string name = path.stem().string();
        // Orientation detection and the equation model are not reading languages.
        if (name != "osd" && name != "equ")
            languages.insert(name);
    }
    return languages;
}

std::vector<std::string> user_locale_names() {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
        names.emplace_back(*name);
    return names;
}

// Tesseract's LSTM layers run OpenMP regions of their own; keeping the calling thread from
// opening any lets overlapping recognitions share the processor without oversubscribing it.
// The setting belongs to the calling thread, so it is made on every recognition.
void limit_to_calling_thread() {
    using SetLevels = void (*)(int);
    static const auto set_max_active_levels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_max_active_levels != nullptr)
        set_max_active_levels(0);
}

struct PixDestroy {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using Picture = std::unique_ptr<Pix, PixDestroy>;

constexpr int kStripRows = 64;

Failure not_prepared(const std::filesystem::path& path, const vips::VError& error) {
    const std::string why = image_library_error(error);
    if (tells_of_exhausted_memory(why))
        return fail(not_enough_memory(path));
    return fail("Could not prepare the image for OCR: " + why);
}

// The image as a 32-bit Leptonica picture of red, green, blue and alpha, the form Tesseract reads.
// It is filled strip by strip, so the pixels are not held a second time on the way. Leptonica
// answers an allocation it cannot make with no picture at all; Tesseract, given raw pixels, would
// write through that.
Result<Picture> rgba_picture(const std::filesystem::path& path, const Image& image) {
    try {
        Image rgba = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (rgba.bands() == 3)
            rgba = rgba.bandjoin_const({255});
        else if (rgba.bands() > 4)
            rgba = rgba.extract_band(0, vips::VImage::option()->set("n", 4));
        rgba = rgba.cast(VIPS_FORMAT_UCHAR);
        const int width = rgba.width();
        const int height = rgba.height();
        Picture picture(pixCreateNoInit(width, height, 32));
        if (!picture)
            return fail(not_enough_memory(path));
        l_uint32* const lines = pixGetData(picture.get());
        const auto words_per_line = static_cast<size_t>(pixGetWpl(picture.get()));
        const vips::VRegion region = vips::VRegion::new_from_image(rgba);
        for (int top = 0; top < height; top += kStripRows) {
            const int rows = std::min(kStripRows, height - top);
            region.prepare(0, top, width, rows);
            for (int y = top; y < top + rows; ++y) {
                const VipsPel* in = region.addr(0, y);
                l_uint32* out = lines + static_cast<size_t>(y) * words_per_line;
                for (int x = 0; x < width; ++x, in += 4)
                    out[x] = (l_uint32{in[0]} << L_RED_SHIFT) | (l_uint32{in[1]} << L_GREEN_SHIFT) |
                             (l_uint32{in[2]} << L_BLUE_SHIFT) | (l_uint32{in[3]} << L_ALPHA_SHIFT);
            }
        }
        return picture;
    } catch (const vips::VError& error) {
        return not_prepared(path, error);
    }
}

RecognitionDeadlineObserver deadline_observer = nullptr;

struct TextDelete {
    void operator()(char* text) const { delete[] text; }
};

// Tesseract looks at its monitor between words; past the deadline it stops and answers as if
// cancelled. (Finding the lines, before the first word, is not interrupted.)
Status recognize_within(tesseract::TessBaseAPI& engine, const std::filesystem::path& path,
                        std::chrono::milliseconds allowed) {
    const std::string too_long =
        "Could not finish " + path_to_text(path) + ": recognising its text took too long.";
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(
        static_cast<int32_t>(std::min<std::chrono::milliseconds::rep>(allowed.count(), INT32_MAX)));
    if (deadline_observer)
        deadline_observer(too_long, std::chrono::steady_clock::now() + allowed);
    const int recognized = engine.Recognize(&monitor);
    if (deadline_observer)
        deadline_observer({}, {});
    if (monitor.deadline_exceeded())
        return fail(too_long);
    // A recognition that fails (an image too large for the engine, say) is a failure, not an
    // image without text.
    if (recognized != 0)
        return fail(std::string(kOcrFailed));
    return {};
}

}  // namespace

std::optional<std::string> choose_ocr_language(const std::vector<std::string>& locale_names,
                                               const std::set<std::string>& installed) {
    for (const auto& locale : locale_names) {
        const std::string language = tesseract_language(locale);
        if (!language.empty() && installed.contains(language))
            return language;
    }
    if (installed.contains("eng"))
        return "eng";
    if (!installed.empty())
        return *installed.begin();
    return std::nullopt;
}

void observe_recognition_deadlines(RecognitionDeadlineObserver observer) {
    deadline_observer = observer;
}

std::chrono::milliseconds RecognitionTime::for_pixels(uint64_t pixels) const {
    return base + per_megapixel * static_cast<int64_t>(pixels / 1'000'000);
}

Result<std::string> recognize_text(const std::filesystem::path& path, const RecognitionTime& time) {
    auto image = load_image(path, image_copies::recognition);
    if (!image)
        return image.failure();
    const auto pixels =
        static_cast<uint64_t>(image->width()) * static_cast<uint64_t>(image->height());
    auto picture = rgba_picture(path, *image);
    if (!picture)
        return picture.failure();
    *image = Image();  // the picture holds the pixels from here on

    const auto folder = tessdata_folder();
    const auto language = choose_ocr_language(user_locale_names(), installed_languages(folder));
    if (!language)
        return fail(std::string(kNoLanguage));

    limit_to_calling_thread();
    tesseract::TessBaseAPI engine;
    if (engine.Init(folder.c_str(), language->c_str()) != 0)
        return fail(std::string(kNoLanguage));
    // The engine keeps a copy of its own; ours goes at once. When that copy could not be made
    // for want of memory, the engine holds no image, and recognising would fail inside it.
    engine.SetImage(picture->get());
    picture->reset();
    if (engine.GetInputImage() == nullptr)
        return fail(not_enough_memory(path));
    if (auto recognized = recognize_within(engine, path, time.for_pixels(pixels)); !recognized)
        return recognized.failure();
    const std::unique_ptr<char, TextDelete> recognized(engine.GetUTF8Text());
    engine.End();
    if (!recognized)
        return fail(std::string(kOcrFailed));

    std::string text = recognized.get();
    if (trim_unicode(text).empty())
        return fail(std::string(kNoText));
    return text;
}

}  // namespace orbel
