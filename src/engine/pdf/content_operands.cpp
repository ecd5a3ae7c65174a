/*
 * Cuts a content stream into operators and hands each to a sink with the operands before it. The
 * read loop pulls tokens from qpdf's tokenizer and OperandReader gathers them until a word outside
 * all brackets arrives; the sink then sees the list, which is emptied for the next operator. An
 * array is reduced on the way to a ShownArray, a packed string of tagged entries that for_each
 * plays back. Operands left at the end without an operator are dropped.
 */
#include "engine/pdf/content_operands.hpp"

#include <cstring>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

namespace orbel {

namespace {

// An entry is a tag byte, a size_t in the machine's own byte order and, for a string, that many
// bytes. For gaps the number is how many stand in a row.
constexpr char kStringTag = 'S';
constexpr char kGapTag = 'G';

void put_size(std::string& out, size_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copied out byte by byte because an entry may start at any offset, where a size_t could not be
// read directly.
size_t get_size(const std::string& in, size_t at) {
    size_t value = 0;
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

}  // namespace

void ShownArray::add_string(std::string_view bytes) {
    packed_ += kStringTag;
    put_size(packed_, bytes.size());
    packed_ += bytes;
    // A string ends the run, so the next gap starts an entry of its own and the order is kept.
    last_gaps_ = std::string::npos;
}

// A gap that follows a gap only raises the stored count. The place of that count is held as an
// offset, since the string may move as it grows.
void ShownArray::add_gap() {
    if (last_gaps_ != std::string::npos) {
        const size_t count = get_size(packed_, last_gaps_) + 1;
        std::memcpy(packed_.data() + last_gaps_, &count, sizeof count);
        return;
    }
    packed_ += kGapTag;
    last_gaps_ = packed_.size();
    put_size(packed_, 1);
}

// The views passed to `on_string` point into the packed string and hold only as long as it is
// unchanged.
void ShownArray::for_each(const std::function<void(std::string_view)>& on_string,
                          const std::function<void()>& on_gap) const {
    for (size_t at = 0; at < packed_.size();) {
        const char tag = packed_[at];
        const size_t size = get_size(packed_, at + 1);
        at += 1 + sizeof size;
        if (tag == kStringTag) {
            on_string(std::string_view(packed_).substr(at, size));
            // Stepping over the bytes by their size keeps an 'S' or 'G' inside a string from being
            // read as a tag.
            at += size;
        } else {
            for (size_t i = 0; i < size; ++i)
                on_gap();
        }
    }
}

namespace {

using Token = QPDFTokenizer::Token;

// Gathers the operands of one operator from the tokens that come before it.
class OperandReader {
  public:
    explicit OperandReader(size_t max_operands) : max_operands_(max_operands) {}

    // Takes a token that is not an operator at the outer level.
    void take(const Token& token) {
        const auto type = token.getType();
        if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) {
            // Only the outermost bracket starts an operand; inner ones just raise the depth, and
            // what they hold is passed over. A dictionary keeps the kind `other`.
            if (depth_++ == 0) {
                open_ = ContentOperand();
                if (type == QPDFTokenizer::tt_array_open)
                    open_.kind = ContentOperand::Kind::array;
            }
        } else if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) {
            if (depth_ == 0)
                push({});  // a stray closing bracket stands as a null
            else if (--depth_ == 0)
                push(std::move(open_));
        } else if (depth_ == 1 && open_.kind == ContentOperand::Kind::array) {
            take_array_item(token);
        } else if (depth_ == 0) {
            push(plain_operand(token));
        }
    }

    bool inside_object() const { return depth_ > 0; }
    std::vector<ContentOperand>& operands() { return operands_; }

  private:
    // -250 adds a gap, -100 does not.
    void take_array_item(const Token& token) {
        if (token.getType() == QPDFTokenizer::tt_string)
            open_.shown.add_string(token.getValue());
        else if (token.getType() == QPDFTokenizer::tt_integer &&
                 QUtil::string_to_ll(token.getValue().c_str()) < -100)
            open_.shown.add_gap();
    }

    static ContentOperand plain_operand(const Token& token) {
        ContentOperand operand;
        switch (token.getType()) {
            case QPDFTokenizer::tt_name:
                operand.kind = ContentOperand::Kind::name;
                operand.text = token.getValue();
                break;
            case QPDFTokenizer::tt_string:
                operand.kind = ContentOperand::Kind::string;
                operand.text = token.getValue();
                break;
            case QPDFTokenizer::tt_integer:
                operand.kind = ContentOperand::Kind::integer;
                operand.integer = QUtil::string_to_ll(token.getValue().c_str());
                break;
            // The operand is still pushed, so positions hold: "/F1 12.5 Tf" gives a name and then
            // an `other`.
            default:
                break;
        }
        return operand;
    }

    // At the limit the oldest operand makes room for the newest. The limit must be at least 1, as
    // there has to be an element to erase.
    void push(ContentOperand operand) {
        if (operands_.size() == max_operands_)
            operands_.erase(operands_.begin());
        operands_.push_back(std::move(operand));
    }

    size_t max_operands_;
    std::vector<ContentOperand> operands_;
    ContentOperand open_;
    size_t depth_ = 0;
};

}  // namespace

void read_content_operators(std::string& data, size_t max_operands, const OperatorSink& sink) {
    // The buffer borrows the bytes of `data` without copying them, so `data` has to stay unchanged
    // until the loop ends.
    Buffer wrapped(reinterpret_cast<unsigned char*>(data.data()), data.size());
    auto input = std::make_shared<BufferInputSource>("content", &wrapped);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    OperandReader reader(max_operands);
    for (;;) {
        // The last argument lets malformed tokens come back as tokens instead of exceptions; they
        // then count as operands of kind `other`.
        const Token token = tokenizer.readToken(input, "content", true);
        if (token.getType() == QPDFTokenizer::tt_eof)
            return;
        // A word inside an array or dictionary is part of it, not an operator.
        if (token.getType() != QPDFTokenizer::tt_word || reader.inside_object()) {
            reader.take(token);
            continue;
        }
        // The sink may move the operands out but must not keep references to them, as the list is
        // cleared right after.
        sink(token.getValue(), reader.operands());
        reader.operands().clear();
        if (token.getValue() == "ID") {
            // The inline image's data runs from after the one blank that ends "ID" to "EI".
            char blank = 0;
            input->read(&blank, 1);
            tokenizer.expectInlineImage(input);
            // The image's data comes back as one token, which is dropped so that its bytes are not
            // read as operators.
            tokenizer.readToken(input, "content", true);
        }
    }
}

}  // namespace orbel
