/*
 * Tests the environment table from its text parsers up to the printed result. The parsers take
 * plain strings; the fixture replaces the system files and the shell with its own, records each
 * command, and captures the table through a memory stream. The global no_qora decides whether the
 * QORA rows are gathered, and printing also stores the CPU model in a global.
 */
#include "run/env_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/file_io.h"
#include "base/trim.h"
#include "global_var.h"

// Only the PRETTY_NAME line counts, with blanks and surrounding quotes removed. The value is split
// off at the first equals sign, so a=b survives whole. No such line, empty text or a missing file
// all give an empty string.
TEST(RunEnvParse, OsRelease) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"\n# comment\nnoequals\n  PRETTY_NAME=Ubuntu 22.04.4 LTS  \n", "Ubuntu 22.04.4 LTS"},
        {"PRETTY_NAME=\"a=b\"", "a=b"},
        {"NAME=x\nVERSION=1\n", ""},
        {"", ""},
    };
    for (const auto &[text, pretty] : cases) EXPECT_EQ(parse_os_release(text), pretty) << text;
    EXPECT_EQ(get_os_release("/nonexistent/os-release"), "");
}

// The first model name line wins and later colons belong to the value, as in "a: b". When nothing
// matches, the result is the text None rather than an empty string.
TEST(RunEnvParse, CpuModel) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) Gold 6348 CPU @ 2.60GHz\n"
         "model name\t: other\n",
         "Intel(R) Xeon(R) Gold 6348 CPU @ 2.60GHz"},
        {"model name : a: b \n", "a: b"},
        {"processor : 0\nBogoMIPS : 100\n", "None"},
        {"", "None"},
    };
    for (const auto &[text, model] : cases) EXPECT_EQ(parse_cpu_model(text), model) << text;
}

TEST(RunEnvParse, QkSmiVersions) {
    struct Case {
        std::string output;
        QkSmiVersions expected;
    };
    const std::vector<Case> cases = {
        {"============ QK-SMI 2.3.1 ============\n"
         "Kernel Mode Driver Version: 6.2.10\nQORA Version: 2.4.0\nGPU[0] BIOS Version: 1.12.0.3\n"
         "GPU[1] BIOS Version: 9.9\n",
         {"2.3.1", "6.2.10", "2.4.0", "1.12.0.3"}},
        {"QK-SMI \nQORA Version: 2.4\n", {"", "", "2.4", ""}},  // empty first group still matches
        {"qk-smi: command not found", {"", "", "", ""}},
    };
    for (const auto &c : cases) {
        auto got = parse_qk_smi(c.output);
        EXPECT_EQ(got.qk_smi, c.expected.qk_smi) << c.output;
        EXPECT_EQ(got.kmd, c.expected.kmd) << c.output;
        EXPECT_EQ(got.qora, c.expected.qora) << c.output;
        EXPECT_EQ(got.gpu_bios, c.expected.gpu_bios) << c.output;
    }
}

namespace {
struct RunEnvFixture : ::testing::Test {
    std::string dir = ::testing::TempDir() + "qk_run_env_test";
    Logger logger{INFO};
    RunEnvSources sources;
    // Each command with the variables passed to it; nullopt means that none were passed, which
    // differs from an empty map.
    std::vector<std::pair<std::string, std::optional<std::map<std::string, std::string>>>> calls;
    bool time_out = false;

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        logger.set_log_file(dir + "/detailed_info");
        write_file(dir + "/os-release", "PRETTY_NAME=\"Test OS 1\"\n");
        write_file(dir + "/cpuinfo", "model name\t: Test CPU\n");
        sources.os_release = dir + "/os-release";
        sources.cpuinfo = dir + "/cpuinfo";
        // Reads time_out through this at call time, so a test can set it after SetUp has installed
        // the lambda.
        sources.shell = [this](const std::string &cmd, const std::optional<std::map<std::string, std::string>> &vars) {
            // Recorded before the possible throw, so commands that time out are counted too.
            calls.emplace_back(cmd, vars);
            if (time_out) throw ShellTimeout(cmd, std::chrono::seconds(30));
            if (cmd == "qk-smi") return ShellResult{"QK-SMI 1.0\nKernel Mode Driver Version: 2.0", "", 0};
            return ShellResult{"Maker Inc.", "", 0};
        };
    }
    // Printing fills cpu_mode and table() sets no_qora; both are global and would leak into the
    // next test.
    void TearDown() override {
        global_var.no_qora = false;
        global_var.cpu_mode.clear();
        std::filesystem::remove_all(dir);
    }
    std::string table(bool no_qora) {
        global_var.no_qora = no_qora;
        char *buf = nullptr;
        size_t len = 0;
        std::FILE *out = ::open_memstream(&buf, &len);
        print_run_env_info(logger, sources, out);
        // Closing flushes the stream and settles buf and len, so the string may be built only
        // afterwards.
        std::fclose(out);
        std::string text(buf, len);
        ::free(buf);
        return text;
    }
};
}  // namespace

namespace {
// The table's "| item | info |" lines as trimmed pairs, the header first.
std::vector<std::pair<std::string, std::string>> table_rows(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Skips the lines that do not start like a row, such as the table's rules.
        if (line.rfind("| ", 0) != 0) continue;
        auto bar = line.find(" | ");
        // The info starts 3 past the separator and stops before the closing blank and bar. For "|
        // OS | Linux |", 14 long with bar at 4, the item is 2 characters from 2 and the info 14 -
        // 4 - 5 = 5 characters from 7.
        rows.emplace_back(trim(line.substr(2, bar - 2)), trim(line.substr(bar + 3, line.size() - bar - 5)));
    }
    return rows;
}
}  // namespace

TEST_F(RunEnvFixture, TableRowsInOrderAndCpuModeStored) {
    auto rows = table_rows(table(false));
    std::vector<std::string> items;
    for (const auto &row : rows) items.push_back(row.first);
    EXPECT_EQ(items, (std::vector<std::string>{"ITEM", "Host Name", "OS", "OS Kernel", "Arch", "CPU", "Manufacturer",
                                               "GPU BIOS Version", "QORA KMD Version", "QORA SDK Version", "QK-SMI"}));
    // Must stop the test on a mismatch, since the rows are indexed directly below.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0].second, "INFO");
    EXPECT_EQ(rows[2].second, "Linux~Test OS 1");
    EXPECT_EQ(rows[5].second, "Test CPU");
    EXPECT_EQ(rows[6].second, "Maker Inc.");
    // The fake tool prints only its own version and the driver's, so the BIOS and SDK rows are
    // present but empty.
    EXPECT_EQ(rows[7].second, "");
    EXPECT_EQ(rows[8].second, "2.0");
    EXPECT_EQ(rows[9].second, "");
    EXPECT_EQ(rows[10].second, "1.0");
    EXPECT_EQ(global_var.cpu_mode, "Test CPU");
    // Two commands fill the whole table: qk-smi runs once for all four of its rows and is given
    // the stack path.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "sudo dmidecode -s system-manufacturer");
    EXPECT_EQ(calls[0].second, std::nullopt);
    EXPECT_EQ(calls[1].first, "qk-smi");
    EXPECT_EQ(calls[1].second, (std::map<std::string, std::string>{{"QORA_PATH", global_var.QORA_PATH}}));
}

TEST_F(RunEnvFixture, NoQoraLeavesOnlyTheSystemEntries) {
    std::string text = table(true);
    EXPECT_EQ(text.find("QK-SMI"), std::string::npos);
    EXPECT_EQ(calls.size(), 1u);
    // Ten lines: the six system entries from Host Name to Manufacturer, plus four for the header
    // and the rules.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 6 + 1);
}

// A time-out must not escape from either function: the affected values turn empty, the entries
// stay in place, and each command that timed out is named in the log.
TEST_F(RunEnvFixture, TimeOutsGiveEmptyValuesAndADebugLine) {
    time_out = true;
    auto system = get_system_info(logger, sources);
    auto qora = get_qora_info(logger, sources);
    EXPECT_EQ(system.back(), (std::pair<std::string, std::string>{"Manufacturer", ""}));
    for (const auto &[item, value] : qora) EXPECT_EQ(value, "") << item;
    std::string log = read_file(dir + "/detailed_info").value_or("");
    EXPECT_NE(log.find("DEBUG    - "), std::string::npos);
    EXPECT_NE(log.find("sudo dmidecode -s system-manufacturer"), std::string::npos);
    EXPECT_NE(log.find("'qk-smi' timed out"), std::string::npos);
}
