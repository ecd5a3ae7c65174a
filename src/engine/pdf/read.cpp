// Page count and selectable text of a PDF, read through the object library.
#include "engine/pdf/read.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/font_text.hpp"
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

// Walks one page's content stream and appends the text its operators show.
class PageTextCollector : public QPDFObjectHandle::ParserCallbacks {
  public:
    // `owner` and `place` tell where the page's font resources stand (see FontDecoderCache).
    PageTextCollector(QPDFObjectHandle fonts, QPDFObjGen owner, std::string place,
                      FontDecoderCache& decoders, std::string& text)
        : fonts_(fonts),
          owner_(owner),
          place_(std::move(place)),
          decoders_(decoders),
          text_(text) {}

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const auto op = object.getOperatorValue();
        if (op == "Tf")
            select_font();
        else if (op == "Tj" || op == "TJ")
            show_operands();
        else if (op == "ET" && !text_.ends_with('\n'))
            text_ += '\n';
        operands_.clear();
        if (text_.size() > kTextLimit)
            throw TextLimitPassed();
    }

    void handleEOF() override {}

  private:
    void select_font() {
        decoder_ = nullptr;
        if (operands_.empty() || !operands_.front().isName() || !fonts_.isDictionary())
            return;
        const auto name = operands_.front().getName();
        auto font = fonts_.getKey(name);
        if (font.isDictionary())
            decoder_ = decoders_.decoder_for(font, owner_, place_ + name);
    }

    void show_string(QPDFObjectHandle string) {
        if (decoder_ != nullptr &&
            !decoder_->decode_into(text_, string.getStringValue(), kTextLimit))
            throw TextLimitPassed();
    }

    void show_operands() {
        for (auto& operand : operands_) {
            if (operand.isString()) {
                show_string(operand);
            } else if (operand.isArray()) {
                for (auto& item : operand.getArrayAsVector()) {
                    if (item.isString())
                        show_string(item);
                    else if (item.isInteger() && item.getIntValue() < -100)
                        text_ += ' ';
                }
                text_ += ' ';
            }
        }
    }

    QPDFObjectHandle fonts_;
    QPDFObjGen owner_;
    std::string place_;
    FontDecoderCache& decoders_;
    std::string& text_;
    std::vector<QPDFObjectHandle> operands_;
    const FontDecoder* decoder_ = nullptr;
};

// Parses the page's content streams, decoded within their bounds, through `callbacks`. The data
// is handed to the library as a stream of a scratch document, which goes with it afterwards.
void parse_page_contents(QPDFPageObjectHelper& page, QPDFObjectHandle::ParserCallbacks& callbacks) {
    std::string contents = bounded_page_contents(page, kContentLimit);
    auto data = std::make_shared<Buffer>(contents.size());
    std::copy(contents.begin(), contents.end(), data->getBuffer());
    contents = std::string();
    auto scratch = QPDF::create();
    scratch->emptyPDF();
    QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(scratch.get(), data),
                                         &callbacks);
}

}  // namespace

Result<size_t> pdf_page_count(const std::filesystem::path& path) {
    auto opened = open_pdf(path);
    if (!opened)
        return opened.failure();
    try {
        return QPDFPageDocumentHelper(*opened->pdf).getAllPages().size();
    } catch (const std::exception& error) {
        return fail("Could not open " + path_to_text(path) + ": " + describe_exception(error));
    }
}

std::string document_text(QPDF& pdf, FontDecoderCache& decoders) {
    std::string text;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        auto resources = page.getAttribute("/Resources", false);
        auto fonts =
            resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
        // Fonts given inline are known by the nearest indirect object above them.
        QPDFObjGen owner = page.getObjectHandle().getObjGen();
        std::string place = "/Resources/Font";
        if (fonts.isIndirect()) {
            owner = fonts.getObjGen();
            place.clear();
        } else if (resources.isIndirect()) {
            owner = resources.getObjGen();
            place = "/Font";
        }
        PageTextCollector collector(fonts, owner, std::move(place), decoders, text);
        parse_page_contents(page, collector);
    }
    return text;
}

Result<std::string> pdf_to_text(const std::filesystem::path& path) {
    auto opened = open_pdf(path);
    if (!opened)
        return opened.failure();
    try {
        FontDecoderCache decoders;
        return document_text(*opened->pdf, decoders);
    } catch (const TextLimitPassed&) {
        return fail("This PDF holds more than " + std::to_string(kTextLimitMb) + " MB of text.");
    } catch (const std::exception& error) {
        return fail("No selectable text found in this PDF (" + describe_exception(error) + ").");
    }
}

}  // namespace orbel
