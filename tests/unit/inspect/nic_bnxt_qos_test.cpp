// The Broadcom QoS checks, run on dump files through the local shell as the pre-check runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_log.h"
#include "inspect/precheck_nic.h"
#include "parse/nic.h"

namespace {

// A niccli QoS dump as the inventory stores it: the whole reply, echo first, CR LF line ends.
std::string qos_dump(const std::string &pfc_line, const std::string &app_entries) {
    // Only the PFC line and the APP entries vary. The fixed lines contain further digits and the
    // word PFC, so a check that looked for less than "PFC enabled" would pick up the wrong line.
    return "sudo /usr/local/bin/niccli -pci 0000:15:00.0 get_qos\r\n"
           "IEEE 8021QAZ ETS Configuration TLV:\r\n"
           "\t PRIO_MAP: 0:0 1:0 2:0 3:1 4:0 5:0 6:0 7:2 \r\n"
           "\t TC Bandwidth: 50% 50% 0% \r\n"
           "IEEE 8021QAZ PFC TLV:\r\n"
           "\t " +
           pfc_line +
           " \r\n"
           "IEEE 8021QAZ APP TLV:\r\n" +
           app_entries + "TC Rate Limit: 100% 100% 100% 0% 0% 0% 0% 0%";
}

// The DSCP has to stay on the second line after Priority, because the check takes exactly two
// lines after the match (grep -A 2). One more line between them would push it out of reach.
std::string app(int index, const std::string &priority, const std::string &dscp) {
    return "\t APP#" + std::to_string(index) + ":\r\n\t  Priority: " + priority +
           "\r\n\t  Sel: 5\r\n\t  DSCP: " + dscp + "\r\n\r\n";
}

const std::string kHealthyApps = app(0, "7", "48") + app(1, "3", "26");
// The order is RoCE priority, RoCE DSCP, CNP priority, CNP DSCP, which agrees with the entries
// above: 3 with 26 and 7 with 48.
const Bnxt_Qos_Refs kRefs{"3", "26", "7", "48"};

struct Verdicts {
    bool pfc, cnp, roce;
};

// Reads the verdicts back from the log, where a check that passed has left its success line. It
// needs a fresh log for each call, since an earlier success for the same values would be found
// again. PFC has no reference value of its own and is judged against the RoCE priority.
Verdicts run_checks(TempLog &log, const std::string &dump_path, const Bnxt_Qos_Refs &refs) {
    check_bnxt_qos(log.logger, "bnxt_re0", dump_path, refs);
    return {log.has("DEBUG", "Pass: 网卡 bnxt_re0 PFC(" + shown_value(refs.roce_prio) + ")配置检查 success"),
            log.has("DEBUG", "Pass: 网卡 bnxt_re0 CNP(" + shown_value(refs.cnp_prio) + ") DSCP(" +
                                 shown_value(refs.cnp_dscp) + ") 配置检查 success"),
            log.has("DEBUG", "Pass: 网卡 bnxt_re0 RoCE(" + shown_value(refs.roce_prio) + ") DSCP(" +
                                 shown_value(refs.roce_dscp) + ") 配置检查 success")};
}

}  // namespace

TEST(BnxtQos, VerdictsOnDumps) {
    struct Case {
        const char *name;
        std::string dump;
        Bnxt_Qos_Refs refs;
        Verdicts expected;
    };
    // With "PFC enabled: 3 4" the check gets two numbers, which together do not equal 3. The RoCE
    // priority is used by the PFC and the RoCE check, so a bad value such as "*" fails both and
    // leaves CNP alone. It has to be refused before the comparison, because an unquoted * on the
    // right of == in [[ ]] is a pattern that matches any text.
    const Case cases[] = {
        {"healthy", qos_dump("PFC enabled: 3", kHealthyApps), kRefs, {true, true, true}},
        {"PFC on two priorities", qos_dump("PFC enabled: 3 4", kHealthyApps), kRefs, {false, true, true}},
        {"PFC on another priority", qos_dump("PFC enabled: 5", kHealthyApps), kRefs, {false, true, true}},
        {"CNP DSCP differs",
         qos_dump("PFC enabled: 3", app(0, "7", "46") + app(1, "3", "26")),
         kRefs,
         {true, false, true}},
        {"RoCE priority without entry", qos_dump("PFC enabled: 3", app(0, "7", "48")), kRefs, {true, true, false}},
        // "DSCP: 4" is found inside "DSCP: 48", as the line test reads it.
        {"DSCP matched as text inside the line",
         qos_dump("PFC enabled: 3", kHealthyApps),
         {"3", "2", "7", "4"},
         {true, true, true}},
        {"empty dump", "", kRefs, {false, false, false}},
        {"missing keys", qos_dump("PFC enabled: 3", kHealthyApps), {}, {false, false, false}},
        {"quoted value is not a number",
         qos_dump("PFC enabled: 3", kHealthyApps),
         {"\"3\"", "26", "7", "48"},
         {false, true, false}},
        {"glob pattern is not a number",
         qos_dump("PFC enabled: 3", kHealthyApps),
         {"*", "26", "7", "48"},
         {false, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        const std::string dump = (log.dir / "PFC_DSCP_NIC0").string();
        // Binary mode keeps the CR LF ends as they are on every platform. The unnamed stream is
        // closed at the end of this statement, so the dump is complete on disk before the check
        // reads it.
        std::ofstream(dump, std::ios::binary) << c.dump;
        const Verdicts got = run_checks(log, dump, c.refs);
        EXPECT_EQ(got.pfc, c.expected.pfc);
        EXPECT_EQ(got.cnp, c.expected.cnp);
        EXPECT_EQ(got.roce, c.expected.roce);
    }
}

// A failed check leaves two entries in order: first the command with its output, error output and
// exit code, then the verdict. ('', '', 1) is a [[ ]] test that prints nothing and is false, here
// because the priorities 3 and 4 do not equal 3.
TEST(BnxtQos, FailureLogsTheLineAndResultThenTheError) {
    TempLog log;
    const std::string dump = (log.dir / "PFC_DSCP_NIC0").string();
    std::ofstream(dump, std::ios::binary) << qos_dump("PFC enabled: 3 4", kHealthyApps);
    check_bnxt_qos(log.logger, "bnxt_re0", dump, kRefs);
    const std::string text = log.text();
    const std::string line = "[[ $(cat " + dump + R"( | grep "PFC enabled" | grep -oE "[0-9]+") == 3 ]])";
    const auto cmd = text.find(" - DEBUG    - cmd:" + line + "\n('', '', 1)\n");
    const auto error = text.find(" - ERROR    - Fail: 网卡 bnxt_re0 PFC(3)配置检查 fail\n");
    ASSERT_NE(cmd, std::string::npos) << text;
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_LT(cmd, error);
    EXPECT_TRUE(log.has("ERROR", "Fail: 网卡 bnxt_re0 PFC(3)配置检查 fail"));
    EXPECT_FALSE(log.has("ERROR", "Fail: 网卡 bnxt_re0 CNP(7) DSCP(48) 配置检查 Fail"));

    // A second log with no dump file and no CNP DSCP: the check still gives a verdict, and the
    // absent value is shown as None.
    TempLog missing;
    check_bnxt_qos(missing.logger, "bnxt_re1", (missing.dir / "PFC_DSCP_NIC1").string(),
                   {"3", "26", "7", std::nullopt});
    EXPECT_TRUE(missing.has("ERROR", "Fail: 网卡 bnxt_re1 CNP(7) DSCP(None) 配置检查 Fail"));
}

// Each of the four values tries another way out of the command: ending the [[ ]] test, closing the
// quotes, $( ) and backticks. If one of them were run as shell text it would create the marker
// file, so its absence is the proof.
TEST(BnxtQos, ConfiguredValuesNeverReachTheShell) {
    TempLog log;
    const std::string marker = (log.dir / "ran").string();
    const std::string dump = (log.dir / "PFC_DSCP_NIC0").string();
    std::ofstream(dump, std::ios::binary) << qos_dump("PFC enabled: 3", kHealthyApps);
    const std::string injected = "3 ]] || touch " + marker + "; [[ 1";
    const Bnxt_Qos_Refs refs{injected, "26\"; touch " + marker + "; echo \"", "$(touch " + marker + ")",
                             "`touch " + marker + "`"};
    check_bnxt_qos(log.logger, "bnxt_re0", dump, refs);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(log.has("ERROR", "Fail: 网卡 bnxt_re0 PFC(" + injected + ")配置检查 fail"));
    // The log names the configuration key and the refused value, which tells the user what to
    // correct.
    EXPECT_NE(log.text().find("not run: bnxt_roce_prio = " + injected + " is not a decimal number"), std::string::npos);
}

TEST(BnxtQos, DumpPathWithShellCharactersIsOneWord) {
    TempLog log;
    // The blanks, the apostrophe and the $x would each change the command if the path went in
    // unquoted.
    const auto dir = log.dir / "home of o'brien $x";
    std::filesystem::create_directories(dir);
    const std::string dump = (dir / "PFC_DSCP_NIC0").string();
    std::ofstream(dump, std::ios::binary) << qos_dump("PFC enabled: 3", kHealthyApps);
    const Verdicts got = run_checks(log, dump, kRefs);
    // A check passes only on text found in the dump, so three passes show that the right file was
    // opened.
    EXPECT_TRUE(got.pfc && got.cnp && got.roce);
    // A path without special characters appears in the command without quotes, which keeps the
    // logged line easy to read and to run by hand.
    EXPECT_EQ(
        bnxt_check_line(Bnxt_Check::CNP, "/home/qk/inspector_logs/10.0.0.1/topo/PFC_DSCP_NIC0", kRefs).command,
        R"([[ $(cat /home/qk/inspector_logs/10.0.0.1/topo/PFC_DSCP_NIC0 | grep -A 2 "Priority: 7" | grep "DSCP: 48") != "" ]])");
}
