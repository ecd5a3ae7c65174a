// Page count and selectable text of a PDF, read through the object library.
#include "engine/pdf_read.hpp"

#include <map>
#include <optional>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/pdf_document.hpp"
#include "engine/pdf_font_text.hpp"

namespace orbel {

namespace {

// Walks one page's content stream and appends the text its operators show.
class PageTextCollector : public QPDFObjectHandle::ParserCallbacks {
  public:
    // The cache and the text belong to the caller and are shared by the collectors of all pages;
    // both must outlive this object.
    PageTextCollector(QPDFObjectHandle fonts,
                      std::map<QPDFObjGen, std::optional<FontDecoder>>& cache, std::string& text)
        : fonts_(fonts), cache_(cache), text_(text) {}

    // Operands precede their operator in a content stream, so they are gathered until one arrives:
    // "/F1 12 Tf" leaves a name and a number for select_font. They are cleared after every
    // operator, known or not.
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
    // The old decoder is dropped first, so strings shown after a font that cannot be found are
    // skipped and not decoded through the previous font.
    void select_font() {
        decoder_ = nullptr;
        if (operands_.empty() || !operands_.front().isName() || !fonts_.isDictionary())
            return;
        auto font = fonts_.getKey(operands_.front().getName());
        if (!font.isDictionary())
            return;
        const auto id = font.getObjGen();
        auto it = cache_.find(id);
        // Direct fonts all share the id 0 0, so a cached entry may belong to another font and is
        // built again. Pointers into the map stay valid when entries are added.
        if (it == cache_.end() || !font.isIndirect())
            it = cache_.insert_or_assign(id, FontDecoder::for_font(font)).first;
        decoder_ = it->second ? &*it->second : nullptr;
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
                // Numbers in a TJ array shift the next string in thousandths of the font size,
                // negative ones widening the gap. Below -100 counts as a word space: (Hel) -20
                // (lo) -250 (you) reads "Hello you", followed by the space that ends each array.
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
    std::map<QPDFObjGen, std::optional<FontDecoder>>& cache_;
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

// Text gathered before an exception is discarded. A document that shows no decodable text still
// succeeds, possibly with an empty string.
Result<std::string> pdf_to_text(const std::filesystem::path& path) {
    auto opened = open_pdf(path);
    if (!opened)
        return opened.failure();
    std::string text;
    try {
        // Lives for the whole document, so an indirect font used on many pages is prepared once.
        std::map<QPDFObjGen, std::optional<FontDecoder>> decoders;
        for (auto& page : QPDFPageDocumentHelper(*opened->pdf).getAllPages()) {
            auto resources = page.getAttribute("/Resources", false);
            auto fonts =
                resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
            PageTextCollector collector(fonts, decoders, text);
            page.parseContents(&collector);
        }
    } catch (const std::exception& error) {
        return fail("No selectable text found in this PDF (" + describe_exception(error) + ").");
    }
    return text;
}

}  // namespace orbel
