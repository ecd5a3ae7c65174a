// CSV and TSV. Bit 0 of the first byte picks the input delimiter (set: TAB), bit 1 the output
// delimiter; the rest is the file. Rows that were read survive being written with the other
// delimiter and read again, and converting field by field writes the same file.
#include "engine/text/documents.hpp"
#include "engine/text/tables.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool tsv_in = (data[0] & 1) != 0;
    const bool tsv_out = (data[0] & 2) != 0;
    const auto input =
        fuzz::scratch().write(tsv_in ? "in.tsv" : "in.csv", fuzz::as_text(data + 1, size - 1));
    const auto text = read_document_text(input);
    if (!text)
        return 0;
    const char out_delimiter = tsv_out ? '\t' : ',';
    const auto rows = parse_delimited(*text, tsv_in ? '\t' : ',');
    const auto output = fuzz::scratch().file(tsv_out ? "out.tsv" : "out.csv");
    fuzz::expect(write_delimited(rows, out_delimiter, output).ok(), "the rows are written");
    const auto converted = fuzz::scratch().file(tsv_out ? "fields.tsv" : "fields.csv");
    fuzz::expect(convert_delimited(*text, tsv_in ? '\t' : ',', out_delimiter, converted).ok(),
                 "the table is converted field by field");
    fuzz::expect(fuzz::read_bytes(converted) == fuzz::read_bytes(output),
                 "converting field by field writes what the rows would");
    const auto written = read_document_text(output);
    fuzz::expect(written.ok(), "the written table reads back");
    // A first field that starts with U+FEFF is taken as the byte-order mark when read again.
    if (fuzz::starts_with_byte_order_mark(fuzz::read_bytes(output)))
        return 0;
    fuzz::expect(parse_delimited(*written, out_delimiter) == rows,
                 "the written rows read back the same");
    return 0;
}
