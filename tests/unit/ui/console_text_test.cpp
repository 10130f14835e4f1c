/*
 * Checks the console text helpers byte for byte: display width, padding to a width, the order of
 * escape codes, the welcome banner and the program name. Widths are terminal columns rather than
 * bytes, so the padding cases rest on the same counting that the first test pins down. The tests
 * share no state and can run in any order.
 */
#include "ui/console_text.h"

#include <gtest/gtest.h>

#include "ui/console.h"

TEST(ConsoleText, DisplayLengthCountsWideCharactersTwice) {
    // The eight full-width marks take two columns apiece, 16 in all, while （） are expected at one
    // apiece and so give 2.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},     {"abc", 3}, {"中文", 4}, {"，。；：【】！？", 16},
        {"（）", 2}, {"é-ü", 3}, {"\xff", 1}, {"一\xe9\xbe", 4},  // stray bytes count one each
        {"龥", 2},   {"ｱ", 1},
    };
    for (const auto &[text, width] : cases) EXPECT_EQ(str_display_length(text), width) << text;
}

TEST(ConsoleText, SurroundWithPadding) {
    const std::string a101(101, 'a');
    std::string wide60 = "a";
    // Comes to 1 + 60 * 2 = 121 columns. A cut at 100 keeps 49 wide characters, 99 columns,
    // because a fiftieth would reach 101.
    for (int i = 0; i < 60; ++i) wide60 += "中";
    std::string wide49 = "a";
    for (int i = 0; i < 49; ++i) wide49 += "中";
    struct Case {
        std::string text;
        std::size_t width;
        Align align;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"初始化脚本运行环境开始", 100, Align::center,
         std::string(39, '=') + "初始化脚本运行环境开始" + std::string(39, '=')},
        {"abc", 10, Align::center, "===abc===="},  // odd fill: the extra one on the right
        {"abc", 10, Align::left, "abc======="},
        {"abc", 10, Align::right, "=======abc"},
        {"abcd", 4, Align::center, "abcd"},
        {a101, 100, Align::center, std::string(100, 'a')},  // cut, no fill
        {wide60, 100, Align::center, wide49},               // cut before a wide character: 99 columns
    };
    for (const auto &c : cases) EXPECT_EQ(surround_with_padding(c.text, c.width, "=", c.align), c.expected) << c.text;
    // The fill is 5 - 2 = 3 columns, split 1 left and 2 right.
    EXPECT_EQ(surround_with_padding("中", 5, "-", Align::center), "-中--");
}

TEST(ConsoleText, ColoredTextOrdersStyleForegroundBackground) {
    EXPECT_EQ(colored_text("x"), "x");
    EXPECT_EQ(colored_text("x", PrintStyle::RED), "\033[31mx\033[0m");
    EXPECT_EQ(colored_text("x", PrintStyle::RED, PrintStyle::BG_GREEN, PrintStyle::BOLD), "\033[1;31;42mx\033[0m");
    // An explicit NORMAL still writes its code 0, unlike an absent style.
    EXPECT_EQ(colored_text("x", std::nullopt, std::nullopt, PrintStyle::NORMAL), "\033[0mx\033[0m");
}

TEST(ConsoleText, WelcomeBanner) {
    std::string border;
    for (int i = 0; i < 50; ++i) border += "═";
    const std::string lead(24, ' ');
    // The title is 10 wide characters, so 15 + 20 + 15 columns match the 50 of the border.
    EXPECT_EQ(welcome_text(), "\n" + lead + "\033[36m\033[1m╔" + border + "╗\n" + lead + "║" + std::string(15, ' ') +
                                  "欢迎使用集群巡检工具" + std::string(15, ' ') + "║\n" + lead + "╚" + border +
                                  "╝\033[0m\n    \n");
}

TEST(ConsoleText, ProgramNameIsTheExecutableFileName) {
    // The expected name is that of the test binary, so renaming that target means changing this
    // string.
    EXPECT_EQ(get_qk_vorn_name(), "unit_tests");
}
