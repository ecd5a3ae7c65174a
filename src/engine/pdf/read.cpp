// Page count and selectable text of a PDF, read through the object library.
#include "engine/pdf/read.hpp"

#include <string>
#include <utility>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/font_text.hpp"

namespace orbel {

namespace {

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
        if (decoder_ != nullptr)
            text_ += decoder_->decode(string.getStringValue());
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
        page.parseContents(&collector);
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
    } catch (const std::exception& error) {
        return fail("No selectable text found in this PDF (" + describe_exception(error) + ").");
    }
}

}  // namespace orbel
