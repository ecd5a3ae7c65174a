// CSV and TSV. Bit 0 of the first byte picks the input delimiter (set: TAB), bit 1 the output
// delimiter; the rest is the file. A converted table is written so that reading it again gives
// the same fields: converting it with its own delimiter, or through the other delimiter and
// back, writes the same file again.
#include "engine/text/documents.hpp"
#include "engine/text/tables.hpp"
#include "fuzz_support.hpp"
#include "reserved_output.hpp"

using namespace orbel;

namespace {

char delimiter_of(bool tsv) {
    return tsv ? '\t' : ',';
}

std::string converted(std::string_view text, char from, char to) {
    return fuzz::written_output(
        "out", to == '\t' ? "tsv" : "csv",
        [&](const ReservedOutput& output) { return convert_delimited(text, from, to, output); },
        "the table is converted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const char from = delimiter_of((data[0] & 1) != 0);
    const char to = delimiter_of((data[0] & 2) != 0);
    const char other = to == '\t' ? ',' : '\t';
    const auto input = fuzz::scratch().write(from == '\t' ? "in.tsv" : "in.csv",
                                             fuzz::as_text(data + 1, size - 1));
    const auto text = read_document_text(input);
    if (!text)
        return 0;
    const std::string written = converted(*text, from, to);
    fuzz::expect(converted(written, to, to) == written, "the written table reads back the same");
    fuzz::expect(converted(converted(written, to, other), other, to) == written,
                 "the table survives the other delimiter");
    return 0;
}
