// Page count and selectable text of a PDF, read through the object library.
#include "engine/pdf/read.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/pdf/content_operands.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/font_text.hpp"
#include "engine/pdf/inflation_guard.hpp"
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

  private:
    void select_font(const std::vector<ContentOperand>& operands) {
        decoder_ = nullptr;
        if (operands.empty() || operands.front().kind != ContentOperand::Kind::name ||
            !fonts_.isDictionary())
            return;
        const auto& name = operands.front().text;
        auto font = fonts_.getKey(name);
        if (font.isDictionary())
            decoder_ = decoders_.decoder_for(font, owner_, place_ + name);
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

// What a page's text depends on: its content streams and its fonts, the object that holds
// them or, given inline, what they say. Pages with the same key show the same text, so a content
// stream shared by many pages is read once.
using PageKey = std::pair<std::vector<QPDFObjGen>, std::string>;

PageKey page_key(QPDFPageObjectHelper& page, const FontPlace& where) {
    std::vector<QPDFObjGen> streams;
    for (auto& stream : page.getPageContents())
        streams.push_back(stream.getObjGen());
    auto fonts = where.fonts;
    return {std::move(streams),
            fonts.isIndirect() ? fonts.getObjGen().unparse(' ') + " R" : fonts.unparse()};
}

PageText read_page_text(QPDFPageObjectHelper& page, const FontPlace& where,
                        FontDecoderCache& decoders, size_t text_before) {
    PageTextCollector collector(where.fonts, where.owner, where.place, decoders, text_before);
    parse_page_contents(page, collector);
    return collector.take();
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
        const size_t count = QPDFPageDocumentHelper(*opened->pdf).getAllPages().size();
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
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::vector<FontPlace> places;
    std::vector<PageKey> keys;
    std::map<PageKey, size_t> uses;
    for (auto& page : pages) {
        places.push_back(font_place(page));
        keys.push_back(page_key(page, places.back()));
        ++uses[keys.back()];
    }
    // Only the text of pages whose key recurs is kept for the pages after them.
    std::map<PageKey, PageText> shared;
    std::string text;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (const auto known = shared.find(keys[i]); known != shared.end()) {
            known->second.append_to(text);
        } else {
            PageText page = read_page_text(pages[i], places[i], decoders, text.size());
            page.append_to(text);
            if (uses[keys[i]] > 1)
                shared.emplace(keys[i], std::move(page));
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
