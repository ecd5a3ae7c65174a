// Page count and selectable text of a PDF, read through the object library.
#include "engine/pdf/read.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/pdf/content_operands.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/font_text.hpp"
#include "engine/pdf/inflation_guard.hpp"
#include "engine/pdf/page_tree.hpp"
#include "engine/pdf/stream_data.hpp"

namespace orbel {

namespace {

// The most text taken from one PDF: far beyond any real document's (a thousand-page book holds a
// few megabytes), well short of what a map that multiplies its codes could make.
constexpr size_t kTextLimitMb = 64;
constexpr size_t kTextLimit = kTextLimitMb << 20;

// Thrown when a document's text passes kTextLimit.
struct TextLimitPassed : std::runtime_error {
    TextLimitPassed() : std::runtime_error("text limit passed") {}
};

// The most operands kept before an operator: more than any operator takes. A stream of bare
// operands keeps only the last few, so it costs the reader nothing however long it runs.
constexpr size_t kMaxOperands = 8;

// The text one page's content adds to what came before. Its first line feed, when an "ET" put
// it there with nothing shown before, is dropped after text that already ends with one, so a
// page's text can be made once and joined wherever it stands.
struct PageText {
    std::string text;
    bool opens_with_end_of_text = false;

    void append_to(std::string& out) const {
        const bool skip_first = opens_with_end_of_text && out.ends_with('\n');
        out.append(text, skip_first ? 1 : 0);
    }
};

// Who a font name of a page's resources stands for: the font's object, or what it says when given
// inline; "null" when the page names no such font.
std::string font_identity(QPDFObjectHandle fonts, const std::string& name) {
    if (!fonts.isDictionary() || !fonts.hasKey(name))
        return "null";
    auto font = fonts.getKey(name);
    return font.isIndirect() ? font.getObjGen().unparse(' ') + " R" : font.unparse();
}

// What a page's text depends on beyond its content streams: each font name the content selects
// and the font it stands for on that page. Entries the content never selects do not count.
struct FontUse {
    std::string name;
    std::string font;
};
using FontUses = std::vector<FontUse>;

// Walks one page's content stream and gathers the text its operators show.
class PageTextCollector {
  public:
    // `owner` and `place` tell where the page's font resources stand (see FontDecoderCache);
    // `text_before` is how much text the pages before this one gave.
    PageTextCollector(QPDFObjectHandle fonts, QPDFObjGen owner, std::string place,
                      FontDecoderCache& decoders, size_t text_before)
        : fonts_(fonts),
          owner_(owner),
          place_(std::move(place)),
          decoders_(decoders),
          limit_(kTextLimit - std::min(kTextLimit, text_before)) {}

    void take_operator(const std::string& op, const std::vector<ContentOperand>& operands) {
        if (op == "Tf")
            select_font(operands);
        else if (op == "Tj" || op == "TJ")
            show_operands(operands);
        else if (op == "ET")
            end_text_object();
        if (page_.text.size() > limit_)
            throw TextLimitPassed();
    }

    PageText take() { return std::move(page_); }
    FontUses take_font_uses() { return std::move(font_uses_); }

  private:
    void select_font(const std::vector<ContentOperand>& operands) {
        decoder_ = nullptr;
        if (operands.empty() || operands.front().kind != ContentOperand::Kind::name)
            return;
        const auto& name = operands.front().text;
        note_font_use(name);
        if (!fonts_.isDictionary())
            return;
        auto font = fonts_.getKey(name);
        if (font.isDictionary())
            decoder_ = decoders_.decoder_for(font, owner_, place_ + name);
    }

    void note_font_use(const std::string& name) {
        const bool known = std::any_of(font_uses_.begin(), font_uses_.end(),
                                       [&](const FontUse& use) { return use.name == name; });
        if (!known)
            font_uses_.push_back({name, font_identity(fonts_, name)});
    }

    void show_string(std::string_view string) {
        if (decoder_ != nullptr && !decoder_->decode_into(page_.text, string, limit_))
            throw TextLimitPassed();
    }

    void show_operands(const std::vector<ContentOperand>& operands) {
        for (const auto& operand : operands) {
            if (operand.kind == ContentOperand::Kind::string) {
                show_string(operand.text);
            } else if (operand.kind == ContentOperand::Kind::array) {
                operand.shown.for_each([&](std::string_view string) { show_string(string); },
                                       [&] { page_.text += ' '; });
                page_.text += ' ';
            }
        }
    }

    void end_text_object() {
        if (page_.text.empty())
            page_.opens_with_end_of_text = true;
        if (!page_.text.ends_with('\n'))
            page_.text += '\n';
    }

    QPDFObjectHandle fonts_;
    QPDFObjGen owner_;
    std::string place_;
    FontDecoderCache& decoders_;
    size_t limit_;
    PageText page_;
    const FontDecoder* decoder_ = nullptr;
    FontUses font_uses_;
};

// Reads the page's content streams, decoded within their bounds, through `collector`.
void parse_page_contents(QPDFPageObjectHelper& page, PageTextCollector& collector) {
    std::string contents = bounded_page_contents(page, kContentLimit);
    read_content_operators(contents, kMaxOperands,
                           [&](const std::string& op, std::vector<ContentOperand>& operands) {
                               collector.take_operator(op, operands);
                           });
}

// Where a page's fonts stand: the nearest indirect object above them and the path of keys
// from there (see FontDecoderCache).
struct FontPlace {
    QPDFObjectHandle fonts;
    QPDFObjGen owner;
    std::string place;
};

FontPlace font_place(QPDFPageObjectHelper& page) {
    auto resources = page.getAttribute("/Resources", false);
    auto fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    FontPlace where{fonts, page.getObjectHandle().getObjGen(), "/Resources/Font"};
    if (fonts.isIndirect()) {
        where.owner = fonts.getObjGen();
        where.place.clear();
    } else if (resources.isIndirect()) {
        where.owner = resources.getObjGen();
        where.place = "/Font";
    }
    return where;
}

// The content streams of a page. Pages that share them show the same text wherever the fonts
// their content selects are the same (see FontUses), so shared content is read once.
std::vector<QPDFObjGen> content_key(QPDFPageObjectHelper& page) {
    std::vector<QPDFObjGen> streams;
    for (auto& stream : page.getPageContents())
        streams.push_back(stream.getObjGen());
    return streams;
}

// The text of a shared content stream as read under one choice of fonts.
struct SharedText {
    FontUses font_uses;
    PageText text;
};

bool same_fonts(const FontUses& uses, const FontPlace& where) {
    return std::all_of(uses.begin(), uses.end(), [&](const FontUse& use) {
        return font_identity(where.fonts, use.name) == use.font;
    });
}

SharedText read_page_text(QPDFPageObjectHelper& page, const FontPlace& where,
                          FontDecoderCache& decoders, size_t text_before) {
    PageTextCollector collector(where.fonts, where.owner, where.place, decoders, text_before);
    parse_page_contents(page, collector);
    return {collector.take_font_uses(), collector.take()};
}

}  // namespace

Result<size_t> pdf_page_count(const std::filesystem::path& path) {
    InflationWatch watch;
    auto opened = open_pdf(path);
    if (!opened)
        return opened.failure();
    const auto count_failure = [&](const std::string& cause) {
        return fail("Could not open " + path_to_text(path) + ": " + cause);
    };
    try {
        const size_t count = walk_page_tree(*opened->pdf).pages.size();
        // The library reads a stream it could not decode as empty: no count stands on that.
        watch.throw_if_out_of_memory();
        if (watch.refusal())
            return count_failure(*watch.refusal());
        return count;
    } catch (const std::exception& error) {
        return count_failure(watch.cause_of(error));
    }
}

std::string document_text(QPDF& pdf, FontDecoderCache& decoders) {
    std::vector<QPDFPageObjectHelper> pages;
    for (auto& page : walk_page_tree(pdf).pages)
        pages.emplace_back(page);
    std::vector<std::vector<QPDFObjGen>> keys;
    std::map<std::vector<QPDFObjGen>, size_t> uses;
    for (auto& page : pages)
        ++uses[keys.emplace_back(content_key(page))];
    // Only the text of content streams that recur is kept for the pages after them.
    std::map<std::vector<QPDFObjGen>, std::vector<SharedText>> shared;
    std::string text;
    for (size_t i = 0; i < pages.size(); ++i) {
        const FontPlace where = font_place(pages[i]);
        auto& known = shared[keys[i]];
        const auto same = std::find_if(known.begin(), known.end(), [&](const SharedText& read) {
            return same_fonts(read.font_uses, where);
        });
        if (same != known.end()) {
            same->text.append_to(text);
        } else {
            SharedText read = read_page_text(pages[i], where, decoders, text.size());
            read.text.append_to(text);
            if (uses[keys[i]] > 1)
                known.push_back(std::move(read));
        }
        if (text.size() > kTextLimit)
            throw TextLimitPassed();
    }
    return text;
}

Result<std::string> pdf_to_text(const std::filesystem::path& path) {
    InflationWatch watch;
    auto opened = open_pdf(path);
    if (!opened)
        return opened.failure();
    const auto no_text = [](const std::string& cause) {
        return fail("No selectable text found in this PDF (" + cause + ").");
    };
    try {
        FontDecoderCache decoders;
        std::string text = document_text(*opened->pdf, decoders);
        watch.throw_if_out_of_memory();
        if (watch.refusal())
            return no_text(*watch.refusal());
        return text;
    } catch (const TextLimitPassed&) {
        return fail("This PDF holds more than " + std::to_string(kTextLimitMb) + " MB of text.");
    } catch (const std::exception& error) {
        return no_text(watch.cause_of(error));
    }
}

}  // namespace orbel
