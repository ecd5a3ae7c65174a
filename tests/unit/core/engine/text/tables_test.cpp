/*
 * Checks the conversion of delimited text between commas and tabs by comparing the written bytes
 * exactly. The table-driven cases go through a helper that writes into a newly reserved file in
 * its own temporary folder and hands back the contents, so they share no state. The last test
 * calls the converter directly on an output whose writes fail, to see the error instead of the
 * bytes.
 */
#include "engine/text/tables.hpp"

#include <gtest/gtest.h>

#include "core/engine/text/written_output.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

using test::TempDir;

// The table `text`, delimited by `from`, as converted into a file delimited by `to`.
std::string converted(std::string_view text, char from, char to) {
    TempDir dir;
    const auto written = test::write_reserved(
        dir.path(), to == '\t' ? "out.tsv" : "out.csv",
        [&](const ReservedOutput& output) { return convert_delimited(text, from, to, output); });
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failure the bytes still go back to the caller's comparison.
    EXPECT_TRUE(written.status.ok()) << written.status.error();
    return written.bytes;
}

TEST(DelimitedTables, ReadsQuotesLineEndsAndRaggedRows) {
    struct Case {
        std::string text;
        char from;
        char to;
        std::string written;
    };
    // A written row ends in a single \n whatever ended it on input, yet empty input writes
    // nothing. A lone carriage return is dropped, inside quotes too, and a quote left open takes
    // the rest of the text as one field.
    const Case cases[] = {
        {"a,\"b,c\",d\n", ',', '\t', "a\tb,c\td\n"},
        {"\"line\nbreak\",x\r\ny", ',', '\t', "\"line\nbreak\"\tx\ny\n"},
        {"a,b\r\nc\r\n", ',', '\t', "a\tb\nc\n"},
        {"a,b\n\n", ',', '\t', "a\tb\n\n"},
        {"a\"b\"c,\n", ',', '\t', "abc\t\n"},
        {"\"open,\nrest", ',', '\t', "\"open,\nrest\"\n"},
        {"x,,\n,\n", ',', '\t', "x\t\t\n\t\n"},
        {"a,b\tc\n", '\t', ',', "\"a,b\",c\n"},
        {"cr\ronly,\"in\rquotes\"", ',', ',', "cronly,inquotes\n"},
        {"", ',', '\t', ""},
        {"\n", ',', '\t', "\n"},
        {"last row without a line end", ',', '\t', "last row without a line end\n"},
        {"\xC3\xA9,\xE2\x82\xAC", ',', '\t', "\xC3\xA9\t\xE2\x82\xAC\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.text, c.from, c.to), c.written) << testing::PrintToString(c.text);
}

TEST(DelimitedTables, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string text;
        char from;
        char to;
        std::string written;
    };
    // The target decides: b,c needs quotes in CSV but not in TSV, and a tab the reverse.
    const Case cases[] = {
        {"plain,\n", ',', ',', "plain,\n"},
        {"\"b,c\"", ',', ',', "\"b,c\"\n"},
        {"\"b,c\"", ',', '\t', "b,c\n"},
        {"\"tab\there\"", ',', '\t', "\"tab\there\"\n"},
        {"tab\there", '\t', ',', "tab,here\n"},
        {"\"\"\"hi\"\"\"", ',', ',', "\"\"\"hi\"\"\"\n"},
        {"\"two\nlines\"", ',', '\t', "\"two\nlines\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.text, c.from, c.to), c.written) << testing::PrintToString(c.text);
}

TEST(DelimitedTables, RoundTripsBetweenCsvAndTsv) {
    const std::string csv = "a,\"b,c\",d\r\n\"multi\nline\",\"tab\there\"\n\"\"\"q\"\"\"\n";
    const std::string tsv = converted(csv, ',', '\t');
    EXPECT_EQ(tsv, "a\tb,c\td\n\"multi\nline\"\t\"tab\there\"\n\"\"\"q\"\"\"\n");
    EXPECT_EQ(converted(tsv, '\t', '\t'), tsv);
    const std::string back = converted(tsv, '\t', ',');
    // The CRLF is gone and the tab field has lost its quotes, so this is not the first CSV byte
    // for byte, but it holds the same table, as the next conversion shows.
    EXPECT_EQ(back, "a,\"b,c\",d\n\"multi\nline\",tab\there\n\"\"\"q\"\"\"\n");
    EXPECT_EQ(converted(back, ',', '\t'), tsv);
}

TEST(DelimitedTables, ReportsAFailedWrite) {
    TempDir dir;
    const ReservedOutput full = test::full_disk_output(dir.path(), "full.tsv");
    const auto failed = convert_delimited("a,b\n", ',', '\t', full);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not write " + (dir / "full.tsv").string() +
                                  ": No space left on device (os error 28)");
}

}  // namespace
}  // namespace orbel
