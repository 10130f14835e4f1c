/*
 * Covers the path of a message from one formatted line to the end of a run. Log calls go to the
 * console, the detailed file and a CSV table of findings; the summary reads that table back, and
 * the claim functions create it under a time-stamped name and remove it again if it stays empty.
 * The remaining tests cover the removal of carriage returns from files and the lookup of the home
 * directory. Tests that write files do so in a TempDir, while time zone and home directory are set
 * in the process environment.
 */
#include "base/csv.h"
#include "base/file_io.h"
#include "global_var.h"
#include "log/log_dir.h"
#include "log/logger.h"
#include "ui/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// A directory of its own for each test, deleted with everything in it when the object goes out of
// scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/qk-logger-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string &name) const { return (path / name).string(); }
};
}  // namespace

TEST(LogLine, FormatAndLevelNames) {
    // The expected times are in UTC; tzset makes the C library take up the changed TZ, otherwise
    // the result would depend on the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The level is padded to 8 characters, the length of CRITICAL, so the messages line up. A
    // number without a name, such as 7, prints as UNKNOWN.
    EXPECT_EQ(format_log_line(WARNING, "msg", 1761919509), "\r2025-10-31 14:05:09 - WARNING  - msg");
    EXPECT_EQ(format_log_line(CRITICAL, "x", 0), "\r1970-01-01 00:00:00 - CRITICAL - x");
    EXPECT_EQ(format_log_line(7, "x", 0), "\r1970-01-01 00:00:00 - UNKNOWN  - x");
    EXPECT_EQ(format_log_line(DEBUG, "a\nb", 0), "\r1970-01-01 00:00:00 - DEBUG    - a\nb");
}

TEST(LoggerLevels, InvalidLevelRejectedAndKept) {
    Logger logger;
    EXPECT_THROW(logger.set_level(0), std::invalid_argument);
    EXPECT_THROW(logger.set_level(6), std::invalid_argument);
    // The two rejected calls must leave the level as it was, at the default INFO.
    EXPECT_EQ(logger.level(), INFO);
    logger.set_level(DEBUG);
    EXPECT_EQ(logger.level(), DEBUG);
}

TEST(LoggerOutputs, ConsoleThresholdFileAndTable) {
    // Declared before the logger, so the logger is destroyed first and the directory is removed
    // after it.
    TempDir dir;
    Logger logger;
    logger.set_table_file(dir.file("table.csv"));
    logger.set_log_file(dir.file("detailed_info"));

    testing::internal::CaptureStdout();
    logger.log(DEBUG, "only in file");
    logger.log(INFO, "info line");
    logger.log(ERROR, "阶段有节点失败 [FAIL]");  // phase summary: not in the table
    // Comma, quotes and a line break are the characters that need quoting in CSV; this message has
    // to come back from the table as one field.
    logger.log(WARNING, "comma, \"quote\"\r\nand lines");
    logger.log(ERROR, "plain error");
    std::string console = testing::internal::GetCapturedStdout();

    // The console stops at the default level INFO, while the detailed file takes the DEBUG line as
    // well.
    EXPECT_EQ(console.find("only in file"), std::string::npos);
    EXPECT_NE(console.find(" - INFO     - info line\n"), std::string::npos);
    auto file = *read_file(dir.file("detailed_info"));
    EXPECT_NE(file.find("DEBUG    - only in file\n"), std::string::npos);
    EXPECT_NE(file.find("有节点失败"), std::string::npos);

    auto table = *read_file(dir.file("table.csv"));
    // rfind with position 0 tests for a prefix: the table starts with the UTF-8 byte order mark,
    // directly followed by the header.
    EXPECT_EQ(table.rfind("\xEF\xBB\xBF告警等级,失败原因\r\n", 0), 0u);
    EXPECT_EQ(table.find("有节点失败"), std::string::npos);
    auto rows = csv_parse(table);
    // The header plus two findings: DEBUG and INFO do not go into the table, and the phase summary
    // is left out although it is an ERROR.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (CsvRow{"WARNING", "comma, \"quote\"\r\nand lines"}));
    EXPECT_EQ(rows[2], (CsvRow{"ERROR", "plain error"}));
}

TEST(RedundantMessages, FourTexts) {
    for (const char *m : {"x有节点失败", "有节点运行y", "测试: 异常", "有节点dmesg有错误"})
        EXPECT_TRUE(is_redundant_message(m)) << m;
    // Part of a listed text is not enough: without the leading "有" the message is kept.
    EXPECT_FALSE(is_redundant_message("节点失败"));
}

TEST(Summary, EmptyOrMissingTableMeansAllPassed) {
    TempDir dir;
    EXPECT_NE(format_summary(dir.file("none.csv")).find("所有测试均成功！"), std::string::npos);
    // A table with just its header counts as no findings, the same as a missing file.
    write_file(dir.file("header.csv"), "\xEF\xBB\xBF告警等级,失败原因\r\n");
    EXPECT_NE(format_summary(dir.file("header.csv")).find("所有测试均成功！"), std::string::npos);
}

TEST(Summary, RowsPaddedByCharactersAfterRoundTrip) {
    TempDir dir;
    const auto path = dir.file("t.csv");
    append_csv_row(path, {"告警等级", "失败原因"}, {"ERROR", "a,b\nc"});
    std::string s = format_summary(path);
    // Padding counts characters, not bytes: 失败原因 is 4 characters and gets 26 spaces to reach 30,
    // and the 5 characters of "a,b\nc", line break included, get 25. ERROR is filled to 20 with 15
    // spaces.
    EXPECT_EQ(s, "测试结果保存在：" + path + "\n测试总结：\n\n" + "告警等级" + std::string(12, ' ') + "失败原因" +
                     std::string(26, ' ') + "\n" + "ERROR" + std::string(15, ' ') + "a,b\nc" +
                     std::string(25, ' ') + "\n");
}

TEST(CaretRemoval, EveryFileBelowTheDirectory) {
    TempDir dir;
    fs::create_directories(dir.path / "a/b");
    // Holds a carriage return before a line feed and a lone one at the end; both go. The second
    // file, two levels down, consists of nothing else and ends up empty but still present.
    write_file(dir.file("x"), "1\r\n2\r");
    write_file((dir.path / "a/b/y").string(), "\r\r");
    batch_remove_caret_m(dir.path.string());
    EXPECT_EQ(*read_file(dir.file("x")), "1\n2");
    EXPECT_EQ(*read_file((dir.path / "a/b/y").string()), "");
}

TEST(RealHome, SudoUserWins) {
    const char *old_sudo = std::getenv("SUDO_USER");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old_sudo ? old_sudo : "";
    setenv("SUDO_USER", "root", 1);
    EXPECT_EQ(get_real_home(), "/root");
    unsetenv("SUDO_USER");
    setenv("HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(get_real_home(), "/tmp/somewhere");
    if (old_sudo) setenv("SUDO_USER", saved.c_str(), 1);
}

// Runs started in the same second: each claims a stamp of its own by creating its table; one
// that finds every stamp taken gives up after its tries. The clock is scripted: a wait moves it
// on by one second.
TEST(StampClaim, SameSecondRunsGetDistinctStamps) {
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    std::time_t now = 1761919509;  // 2025-10-31 14:05:09
    int waits = 0;
    // Both lambdas capture by reference, so the test can set the clock back and reset the count
    // between claims.
    const Stamp_Clock clock{[&] { return now; }, [&] { ++now, ++waits; }};
    auto claim = [&](int tries) { return claim_stamped_path(dir.path.string(), "FailedItems-", ".csv", tries, clock); };

    EXPECT_EQ(claim(5), dir.file("FailedItems-2025-10-31~14-05-09.csv"));
    EXPECT_EQ(waits, 0);
    // The clock still shows 09, whose file exists from the first claim, so one wait moves on to
    // 10.
    EXPECT_EQ(claim(5), dir.file("FailedItems-2025-10-31~14-05-10.csv"));  // the next second
    EXPECT_EQ(waits, 1);
    for (const char *name : {"FailedItems-2025-10-31~14-05-09.csv", "FailedItems-2025-10-31~14-05-10.csv"}) {
        // A claimed table is an empty file that only its owner can read and write.
        EXPECT_EQ(fs::file_size(dir.file(name)), 0u);
        EXPECT_EQ(fs::status(dir.file(name)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // Every stamp of the tries taken (the clock stands at 14-05-10): a clear error, nothing made.
    for (const char *s : {"11", "12"})
        write_file(dir.file(std::string("FailedItems-2025-10-31~14-05-") + s + ".csv"), "x");
    // Three tries from here meet 10, 11 and 12, all taken. There is a wait between tries but none
    // after the last, hence 2 waits, and the free 13 is not reached.
    now = 1761919510;
    waits = 0;
    try {
        claim(3);
        ADD_FAILURE() << "claimed a taken stamp";
    } catch (const Stamp_Taken &e) {
        EXPECT_NE(std::string(e.what()).find("连续3秒的时间戳均已被其他运行占用"), std::string::npos) << e.what();
    }
    EXPECT_EQ(waits, 2);
    EXPECT_FALSE(fs::exists(dir.file("FailedItems-2025-10-31~14-05-13.csv")));
}

// The table claimed at the start exists at the end only when something was recorded in it.
TEST(StampClaim, AnUnusedClaimIsReleased) {
    TempDir dir;
    // The clock stands still and a wait does nothing; one try is enough because the two claims use
    // different prefixes.
    const Stamp_Clock clock{[] { return std::time_t{1761919509}; }, [] {}};
    const std::string unused = claim_stamped_path(dir.path.string(), "A-", ".csv", 1, clock);
    // Takes no path: it acts on the claim made just before it.
    release_unused_claim();
    EXPECT_FALSE(fs::exists(unused));

    const std::string used = claim_stamped_path(dir.path.string(), "B-", ".csv", 1, clock);
    // The claimed file already exists but is empty, and the header is still written ahead of the
    // row, as the final comparison shows.
    append_csv_row(used, {"告警等级", "失败原因"}, {"ERROR", "x"});
    release_unused_claim();
    ASSERT_TRUE(fs::exists(used));
    EXPECT_EQ(csv_parse(*read_file(used)), (std::vector<CsvRow>{{"告警等级", "失败原因"}, {"ERROR", "x"}}));
}
