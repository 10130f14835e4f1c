// Reply readings on replies shaped like the terminal delivers them (echo, CR LF, stray blanks).
#include "base/reply.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

// Each row feeds one reply to five readings, so a rule change that moves one reading shows up
// against the other four on the same input.
TEST(Reply, ReadingsTable) {
    struct Case {
        const char *name;
        std::string reply;
        std::string last_line;
        Lines output_lines;
        std::string whole_output;
        std::string last_token;
        std::string last_char;
    };
    // The last line, output lines and last token work on text whose trailing blanks are gone,
    // while the whole output keeps them. For "ls\r\na b\r\nc\r\n" the last token is whatever
    // follows the last space, so it is "b\r\nc" and not "c".
    const Case cases[] = {
        {"blanks before the value stay", "cat /sys/x\r\n 42 \r\n", " 42", {" 42"}, " 42 \r\n", "42", "2"},
        {"nothing printed: the echo is the last line", "ls /empty\r\n", "ls /empty", {}, "", "/empty", "y"},
        {"tokens run across line ends", "ls\r\na b\r\nc\r\n", "c", {"a b", "c"}, "a b\r\nc\r\n", "b\r\nc", "c"},
        {"lone LF stays inside a line", "cmd\r\nx\ny\r\n", "x\ny", {"x\ny"}, "x\ny\r\n", "cmd\r\nx\ny", "y"},
        {"trailing blanks go before the split",
         "ip a\r\nstate UP  ",
         "state UP",
         {"state UP"},
         "state UP  ",
         "UP",
         "P"},
        {"empty reply", "", "", {}, "", "", ""},
        {"last character is a whole code point",
         "echo\r\n状态 正常\r\n",
         "状态 正常",
         {"状态 正常"},
         "状态 正常\r\n",
         "正常",
         "常"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply_last_line(c.reply), c.last_line);
        EXPECT_EQ(reply_output_lines(c.reply), c.output_lines);
        EXPECT_EQ(reply_whole_output(c.reply), c.whole_output);
        EXPECT_EQ(reply_last_token(c.reply), c.last_token);
        EXPECT_EQ(reply_last_char(c.reply), c.last_char);
    }
}

TEST(Reply, ExitStatus) {
    EXPECT_TRUE(reply_exit_ok("which ssh; echo $?\r\n/usr/bin/ssh\r\n0\r\n"));
    EXPECT_FALSE(reply_exit_ok("which ssh; echo $?\r\n1\r\n"));
    // The echoed command is then the last line. It is no integer, so there is no status, and a
    // missing status counts as not ok.
    EXPECT_FALSE(reply_exit_ok("which ssh; echo $?\r\n"));  // prompt came back without the status
    EXPECT_EQ(reply_exit_status("x; echo $?\r\n127\r\n"), 127);
    EXPECT_EQ(reply_exit_status("x; echo $?\r\n"), std::nullopt);
    EXPECT_EQ(to_int(" -3 "), -3);
    EXPECT_EQ(to_int("+7"), 7);
    // The whole text must be one decimal number with at most one sign; " -3 " passes because
    // blanks around it are dropped.
    for (const char *bad : {"", "0x1", "1 2", "--1", "+", "12abc"}) EXPECT_EQ(to_int(bad), std::nullopt) << bad;
    EXPECT_TRUE(
        reply_contains("ls /x\r\nls: cannot access '/x': No such file or directory\r\n", "No such file or directory"));
}

TEST(Reply, DecodeNeverFailsAndKeepsValidText) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, text;
    };
    // E4 B8 is a valid start cut short and gives one replacement. ED cannot be followed by A0, so
    // each of its three bytes is replaced singly. "a\xFF" and "b" are separate literals because
    // the hex escape would swallow the b.
    const Case cases[] = {
        {"plain\r\n", "plain\r\n"},
        {"中文 ok", "中文 ok"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"cut \xE4\xB8", "cut " + r},         // truncated sequence: one replacement
        {"\x80\x80", r + r},                  // stray continuation bytes: one each
        {"\xC0\xAF", r + r},                  // overlong form
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xE4\xB8"
         "x\xE6\x96\x87",
         r + "x\xE6\x96\x87"},
    };
    for (const auto &c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.text) << c.bytes;
}
