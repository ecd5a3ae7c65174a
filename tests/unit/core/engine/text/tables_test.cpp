#include "engine/text/tables.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace orbel {
namespace {

using Table = std::vector<TableRow>;

TEST(DelimitedTables, ParsesQuotesLineEndsAndRaggedRows) {
    struct Case {
        std::string text;
        char delimiter;
        Table table;
    };
    const Case cases[] = {
        {"a,\"b,c\",d\n", ',', {{"a", "b,c", "d"}}},
        {"\"\"\"hi\"\"\"\n", ',', {{"\"hi\""}}},
        {"\"line\nbreak\",x\r\ny", ',', {{"line\nbreak", "x"}, {"y"}}},
        {"a,b\r\nc\r\n", ',', {{"a", "b"}, {"c"}}},
        {"a,b\n\n", ',', {{"a", "b"}, {""}}},
        {"a\"b\"c,\n", ',', {{"abc", ""}}},
        {"\"open,\nrest", ',', {{"open,\nrest"}}},
        {"a,b\tc\n", '\t', {{"a,b", "c"}}},
        {"", ',', {}},
        {"\n", ',', {{""}}},
        {"\xC3\xA9,\xE2\x82\xAC", ',', {{"\xC3\xA9", "\xE2\x82\xAC"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_delimited(c.text, c.delimiter), c.table) << testing::PrintToString(c.text);
}

TEST(DelimitedTables, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* field;
        char delimiter;
        const char* written;
    };
    const Case cases[] = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"b,c", ',', "\"b,c\""},
        {"b,c", '\t', "b,c"},
        {"tab\there", '\t', "\"tab\there\""},
        {"\"hi\"", ',', "\"\"\"hi\"\"\""},
        {"two\nlines", '\t', "\"two\nlines\""},
        {"cr\ronly", ',', "cr\ronly"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_delimited_field(c.field, c.delimiter), c.written) << c.field;
}

TEST(DelimitedTables, RoundTripsBetweenCsvAndTsv) {
    test::TempDir dir;
    const std::string csv = "a,\"b,c\",d\r\n\"multi\nline\",\"tab\there\"\n\"\"\"q\"\"\"\n";
    const Table rows = parse_delimited(csv, ',');
    ASSERT_TRUE(write_delimited(rows, '\t', dir / "out.tsv").ok());
    const std::string tsv = test::read_file(dir / "out.tsv");
    EXPECT_EQ(tsv, "a\tb,c\td\n\"multi\nline\"\t\"tab\there\"\n\"\"\"q\"\"\"\n");
    const Table back = parse_delimited(tsv, '\t');
    EXPECT_EQ(back, rows);
    ASSERT_TRUE(write_delimited(back, ',', dir / "back.csv").ok());
    EXPECT_EQ(test::read_file(dir / "back.csv"),
              "a,\"b,c\",d\n\"multi\nline\",tab\there\n\"\"\"q\"\"\"\n");

    ASSERT_TRUE(write_delimited(parse_delimited("a,b\n\n", ','), ',', dir / "blank.csv").ok());
    EXPECT_EQ(test::read_file(dir / "blank.csv"), "a,b\n\n");

    const auto failed = write_delimited(rows, ',', dir / "no" / "out.csv");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Could not write ")) << failed.error();
}

TEST(DelimitedTables, ConvertingFieldByFieldWritesWhatRowsWould) {
    test::TempDir dir;
    const char* texts[] = {
        "a,\"b,c\",d\r\n\"multi\nline\",\"tab\there\"\n",
        "a,b\n\n",
        "\"open,\nrest",
        "x,,\n,\n",
        "",
        "\n",
        "last row without a line end",
    };
    for (const char* text : texts) {
        for (const char from : {',', '\t'}) {
            for (const char to : {',', '\t'}) {
                ASSERT_TRUE(write_delimited(parse_delimited(text, from), to, dir / "rows").ok());
                ASSERT_TRUE(convert_delimited(text, from, to, dir / "fields").ok());
                EXPECT_EQ(test::read_file(dir / "fields"), test::read_file(dir / "rows"))
                    << testing::PrintToString(text) << " from " << int(from) << " to " << int(to);
            }
        }
    }
    const auto failed = convert_delimited("a", ',', '\t', dir / "no" / "out.tsv");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Could not write ")) << failed.error();
}

}  // namespace
}  // namespace orbel
