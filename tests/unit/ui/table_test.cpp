#include "ui/table.h"

#include <gtest/gtest.h>

TEST(WrapText, GreedyWrapWithHyphensAndLongWords) {
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"hello world", 5, {"hello", "world"}},
        {"  a  b  ", 10, {"a  b"}},  // blanks dropped at both ends, kept inside
        {"a\tb\nc", 3, {"a b", "c"}},
        {"well-known fact", 6, {"well-", "known", "fact"}},
        {"the mother-in-law", 10, {"the", "mother-in-", "law"}},
        {"a-b-c-d e", 3, {"a-", "b-", "c-d", "e"}},
        {"--option value", 8, {"--option", "value"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab abcdefghij", 4, {"ab a", "bcde", "fghi", "j"}},  // a long word starts on the current line
        {"x86-64 ok", 4, {"x86-", "64", "ok"}},               // a long word is cut after its hyphen
        {"self-contained-ness is long", 9, {"self-cont", "ained-", "ness is", "long"}},
        {"中文字符测试", 4, {"中文字符", "测试"}},
        {"", 5, {}},
        {" \t\n", 5, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

TEST(FormatTable, LongCellsWrapOntoMoreLinesOfTheRow) {
    std::string got = format_table({"ITEM", "INFO"},
                                   {{"CPU", "Intel(R) Xeon(R) Gold 6348 CPU @ 2.60GHz"}, {"Arch", "x86_64"}, {"OS"}},
                                   Align::left, 10);
    // The INFO column is as wide as the longest first line ("Intel(R)", wrapped at 10); the cell
    // is then wrapped at that width.
    EXPECT_EQ(got,
              "+------+----------+\n"
              "| ITEM | INFO     |\n"
              "+------+----------+\n"
              "| CPU  | Intel(R) |\n"
              "|      | Xeon(R)  |\n"
              "|      | Gold     |\n"
              "|      | 6348 CPU |\n"
              "|      | @        |\n"
              "|      | 2.60GHz  |\n"
              "| Arch | x86_64   |\n"
              "| OS   |          |\n"
              "+------+----------+\n");
}
