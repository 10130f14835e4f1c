// The automatic diagnosis: its stages over scripted verdicts (rounds, the stage that proves a
// fault ends it, its messages), the pool of real ping tests sharing their report, and the P2P
// check over scripted nodes (cable check, super-node verdict, the per-host script's JSON).
#include "testcase/auto_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "../support/config_fixture.h"
#include "../support/fake_ping.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "global_var.h"
#include "report/test_figures.h"

namespace {

// Settings shared by the tests, and their values reappear in expectations. Packet size 1024 and
// iteration 5 become "-s 1024 -c 5" in the ping command, and the two test_shell paths give the
// script commands and the "cd" lines. The to_limit under [p2p] has to be an integer for
// preparation to succeed, so a test that rewrites config.ini without a usable one expects
// Test_Error. Two tests append a [vcoll_perf] section to this text.
const std::string kConfig =
    "[ping]\npacket_size = 1024\niteration = 5\n"
    "[p2p]\ntest_shell = /opt/p2p/p2p_test.sh\nto_limit = 300\n"
    "[p2p_s]\ntest_shell = /opt/sn/supernode_p2p.sh\nto_limit = 120\n";

Host_Group hosts_of(int n) {
    Host_Group hosts;
    for (int i = 1; i <= n; ++i) hosts.push_back("10.0.0." + std::to_string(i));
    return hosts;
}

// An empty set matches nothing, so a case that lists no faulty hosts gets passing verdicts from
// this check.
bool holds_any(const Host_Group &group, const std::set<std::string> &hosts) {
    return std::any_of(group.begin(), group.end(), [&](const auto &h) { return hosts.count(h) > 0; });
}

// The diagnosis with its tests replaced by verdicts: a group fails the collective or ping test
// when it holds one of the listed hosts (a ping of one host always passes), the RDMA write
// verdict of a group is looked up, the P2P check gives `p2p`.
class Staged_Diagnosis : public AUTO_TEST {
  public:
    using AUTO_TEST::AUTO_TEST;
    std::set<std::string> vcoll_faulty, ping_faulty;
    // A group fails only when it holds both ends of a pair. Either host alone with others passes,
    // which is how a broken link is told apart from a broken host.
    std::set<std::pair<std::string, std::string>> vcoll_links;  // fail a group holding both
    std::size_t vcoll_fail_from = 0;                             // fail a group this large (0: none)
    std::map<Host_Group, Group_Verdict> ib_write;               // absent: true
    bool p2p = true;
    // Gets one entry per call of a stage, however many groups the call covers. The number of
    // "vcoll_perf" entries is therefore the number of rounds, not of launches.
    std::vector<std::string> stages;
    std::vector<Host_Group> p2p_hosts;

  protected:
    // Returns one verdict per group, in the order of the groups, since the caller matches them by
    // position. A group passes when none of the three scripted reasons applies: a faulty host,
    // both ends of a faulty link, or a size at or above vcoll_fail_from.
    std::vector<Group_Verdict> _vcoll_perf_test(const std::vector<Host_Group> &groups) override {
        stages.push_back("vcoll_perf");
        std::vector<Group_Verdict> out;
        for (const auto &g : groups) {
            bool link = false;
            for (const auto &[x, y] : vcoll_links) link = link || (holds_any(g, {x}) && holds_any(g, {y}));
            const bool large = vcoll_fail_from > 0 && g.size() >= vcoll_fail_from;
            out.push_back(!holds_any(g, vcoll_faulty) && !link && !large);
        }
        return out;
    }
    std::vector<Group_Verdict> _ping_test(const std::vector<Host_Group> &groups) override {
        stages.push_back("ping");
        std::vector<Group_Verdict> out;
        for (const auto &g : groups) out.push_back(g.size() < 2 || !holds_any(g, ping_faulty));
        return out;
    }
    std::vector<Group_Verdict> _ib_write_test(const std::vector<Host_Group> &groups) override {
        stages.push_back("ib_write");
        std::vector<Group_Verdict> out;
        // The fallback is spelled Group_Verdict(true) so that a looked-up std::nullopt keeps its
        // meaning and is not flattened to a plain bool.
        for (const auto &g : groups) out.push_back(ib_write.count(g) ? ib_write.at(g) : Group_Verdict(true));
        return out;
    }
    bool _p2p_test(const Host_Group &hosts) override {
        stages.push_back("p2p");
        p2p_hosts.push_back(hosts);
        return p2p;
    }
};

// The real stages, reachable from the tests.
class Open_Diagnosis : public AUTO_TEST {
  public:
    using AUTO_TEST::AUTO_TEST;
    // Tests that call _ping_test or _p2p_test directly run this first. It checks the configuration
    // and empties the summary files, so what those files hold afterwards comes from the call under
    // test.
    void prepare() { _pre_run(); }
    using AUTO_TEST::_p2p_test;
    using AUTO_TEST::_ping_test;
};

class AutoTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", kConfig);
        // global_var outlives a single test and the super-node tests set its flag to true. The
        // values are saved here and put back in TearDown, so that the tests do not depend on the
        // order they run in.
        saved_super_node_ = global_var.is_super_node();
        saved_local_test_ = global_var.local_test;
    }
    void TearDown() override {
        global_var.set_is_super_node(saved_super_node_);
        global_var.local_test = saved_local_test_;
        Config_Fixture::TearDown();
    }
    // The same directory serves as the run's output directory and as the home of config.ini, so a
    // test changes the settings by rewriting that file before it builds the diagnosis.
    Run_Context run(Host_Group hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    std::string file(const std::string &name) const { return read_file(dir + "/" + name).value_or("<none>"); }
    // "LEVEL|message" is a whole line of the detailed log; "!|text" is on no line.
    void expect_lines(const std::string &name, const std::vector<std::string> &lines) {
        for (const auto &line : lines) {
            // Splits at the first bar, so a later bar would stay in the text. Each line must
            // contain one: without it, level and text would both be the whole line.
            const auto bar = line.find('|');
            const std::string level = line.substr(0, bar), text = line.substr(bar + 1);
            if (level == "!")
                EXPECT_EQ(log_text().find(text), std::string::npos) << name << ": " << text;
            else
                EXPECT_TRUE(logged(level, text)) << name << ": " << line;
        }
    }

    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    // Has to stay below world: members are initialised in declaration order and this one is built
    // from world. Being a member, it is in place before SetUp runs.
    ScopedSessionFactory use{world};

  private:
    bool saved_super_node_ = false;
    bool saved_local_test_ = true;
};

}  // namespace

// Runs the diagnosis on scripted verdicts and compares two things per case: the exact sequence of
// stages, and chosen lines of the log. The sequence shows where the search stopped. A ping failure
// leaves out the RDMA write and P2P stages, and an RDMA write failure leaves out P2P. The "!|"
// lines check that a conclusion the verdicts do not support is not logged.
TEST_F(AutoTest, StagesEndAtTheFirstKindOfFaultTheyProve) {
    const std::string all4 = "['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4']";
    const std::string pair12 = "['10.0.0.1', '10.0.0.2']", pair34 = "['10.0.0.3', '10.0.0.4']";
    const std::string pair45 = "['10.0.0.4', '10.0.0.5']", pair56 = "['10.0.0.5', '10.0.0.6']";
    const std::string host_error = "] 自动诊断判定该节点故障：它与正常节点同组的vcoll_perf测试失败";
    struct Case {
        std::string name;
        int hosts;
        std::set<std::string> vcoll_faulty, ping_faulty;
        std::set<std::pair<std::string, std::string>> vcoll_links;
        std::map<Host_Group, Group_Verdict> ib_write;
        bool p2p;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    };
    const Host_Group g12 = {"10.0.0.1", "10.0.0.2"}, g34 = {"10.0.0.3", "10.0.0.4"};
    const std::vector<std::string> v = {"vcoll_perf"};
    // Builds the expected stages: rounds(4, {"ping"}) is four times "vcoll_perf" and then "ping".
    const auto rounds = [](std::size_t n, std::vector<std::string> after) {
        std::vector<std::string> out(n, "vcoll_perf");
        out.insert(out.end(), after.begin(), after.end());
        return out;
    };
    // In the link case the first split puts hosts 4 and 5 into different halves. Both halves pass
    // although all eight failed together, so the search goes on with groups drawn from both halves
    // until the pair 4-5 fails alone, six rounds in total. With hosts 1 and 3 faulty, round 3
    // fails both [1, 2] and [3, 4], and round 4 tests the suspects beside hosts already known
    // good. With two hosts no good host exists, so there is one round and neither host is blamed.
    const std::vector<Case> cases = {
        {"healthy: one collective run",
         8,
         {},
         {},
         {},
         {},
         true,
         v,
         {"DEBUG|vcoll_perf测试目标：[['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4', '10.0.0.5', '10.0.0.6', "
          "'10.0.0.7', '10.0.0.8']]",
          "DEBUG|_vcoll_perf_test res:[true]", "INFO|自动化诊断未发现问题", "!|vcoll_perf剩余测试目标"}},
        {"8 hosts, host 6 faulty: named alone, then its pair fails ping",
         8,
         {"10.0.0.6"},
         {"10.0.0.6"},
         {},
         {},
         true,
         rounds(4, {"ping"}),
         {"DEBUG|_vcoll_perf_test res:[false]",
          "DEBUG|vcoll_perf测试目标：[" + all4 + ", ['10.0.0.5', '10.0.0.6', '10.0.0.7', '10.0.0.8']]",
          "DEBUG|_vcoll_perf_test res:[true, false]",
          "DEBUG|vcoll_perf剩余测试目标：[['10.0.0.5', '10.0.0.6', '10.0.0.7', '10.0.0.8']]",
          "DEBUG|vcoll_perf double_array_to_single：['10.0.0.5', '10.0.0.6', '10.0.0.7', '10.0.0.8']",
          "DEBUG|vcoll_perf测试目标：[" + pair56 + ", ['10.0.0.7', '10.0.0.8']]",
          "DEBUG|vcoll_perf测试目标：[['10.0.0.1', '10.0.0.5'], ['10.0.0.2', '10.0.0.6']]",
          "ERROR|[10.0.0.6" + host_error, "!|[10.0.0.5" + host_error, "DEBUG|_ping_test res:[false]",
          "ERROR|" + pair56 + " 间网络异常", "!|自动化诊断未发现问题"}},
        {"8 hosts, link 4-5 across the first split: unions of halves find it, never 'no problem'",
         8,
         {},
         {},
         {{"10.0.0.4", "10.0.0.5"}},
         {},
         true,
         rounds(6, {"ping", "ib_write", "p2p"}),
         {"DEBUG|vcoll_perf测试目标：[" + all4 + ", ['10.0.0.5', '10.0.0.6', '10.0.0.7', '10.0.0.8']]",
          "DEBUG|_vcoll_perf_test res:[true, true]",
          "DEBUG|vcoll_perf测试目标：[['10.0.0.3', '10.0.0.6'], " + pair45 + "]",
          "ERROR|" + pair45 + " 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败",
          "DEBUG|p2p测试目标：[" + pair45 + "]", "!|未检查出集群之间的错误", "!|自动化诊断未发现问题",
          "!|" + host_error}},
        {"ping fails in the second group: that group named, no RDMA write",
         8,
         {"10.0.0.1", "10.0.0.3"},
         {"10.0.0.4"},
         {},
         {},
         true,
         rounds(4, {"ping"}),
         {"DEBUG|vcoll_perf测试目标：[" + pair12 + ", " + pair34 + "]", "DEBUG|_vcoll_perf_test res:[false, false]",
          "ERROR|[10.0.0.1" + host_error, "ERROR|[10.0.0.3" + host_error, "!|[10.0.0.2" + host_error,
          "!|[10.0.0.4" + host_error, "DEBUG|_ping_test res:[true, false]", "ERROR|" + pair34 + " 间网络异常",
          "!|" + pair12 + " 间网络异常"}},
        {"two groups fail RDMA write: two ERROR lines, no P2P",
         8,
         {"10.0.0.2", "10.0.0.4"},
         {},
         {},
         {{g12, false}, {g34, false}},
         true,
         rounds(4, {"ping", "ib_write"}),
         {"DEBUG|_ping_test res:[true, true]", "DEBUG|_ib_write_test res:[false, false]",
          "ERROR|" + pair12 + " 间IB测试异常", "ERROR|" + pair34 + " 间IB测试异常", "!|p2p测试目标"}},
        {"no verdict is not a failure; a failed P2P check keeps its own messages",
         4,
         {"10.0.0.3"},
         {},
         {},
         {{g34, std::nullopt}},
         false,
         rounds(3, {"ping", "ib_write", "p2p"}),
         {"DEBUG|_vcoll_perf_test res:[true, false]", "DEBUG|_ib_write_test res:[none]",
          "DEBUG|p2p测试目标：[" + pair34 + "]", "!|间IB测试异常", "!|未检查出集群之间的错误"}},
        {"two hosts failing together: nothing known good to tell host from link",
         2,
         {"10.0.0.2"},
         {},
         {},
         {},
         true,
         rounds(1, {"ping", "ib_write", "p2p"}),
         {"ERROR|" + pair12 + " 同组vcoll_perf测试失败，没有已知正常的节点，无法区分节点故障与链路故障",
          "DEBUG|p2p测试目标：[" + pair12 + "]"}},
        {"one host: no collective run, the P2P check on the host",
         1,
         {"10.0.0.1"},
         {},
         {},
         {},
         true,
         {"ping", "ib_write", "p2p"},
         {"DEBUG|p2p测试目标：[['10.0.0.1']]", "WARNING|未检查出集群之间的错误，请检查交换机配置",
          "!|vcoll_perf测试目标", "!|无法区分"}},
    };
    for (const auto &c : cases) {
        // The cases share one directory and one process-wide figures object. Both the log and the
        // figures are cleared, or a line or step of an earlier case could satisfy or break the
        // checks of this one.
        write("detailed_info", "");
        all_test_figures.clear();
        Staged_Diagnosis diagnosis(run(hosts_of(c.hosts)), "roce");
        diagnosis.vcoll_faulty = c.vcoll_faulty;
        diagnosis.vcoll_links = c.vcoll_links;
        diagnosis.ping_faulty = c.ping_faulty;
        diagnosis.ib_write = c.ib_write;
        diagnosis.p2p = c.p2p;
        // True is expected in every case, including those with faults and the one whose P2P check
        // fails. The return value is therefore not the health verdict; the stages and the log
        // carry that.
        EXPECT_TRUE(diagnosis.execute_test());
        EXPECT_EQ(diagnosis.stages, c.stages) << c.name;
        expect_lines(c.name, c.lines);
        EXPECT_TRUE(logged("DEBUG", "准备自动化诊断")) << c.name;
        // Only the case whose name starts this way gets the checks of the account, so the prefix
        // and the case name must change together. The seven launches are the groups summed over
        // the rounds: 1 + 2 + 2 + 2. Round 4 pairs suspects 5 and 6 with the good hosts 1 and 2;
        // [1, 5] passes and [2, 6] fails, which leaves host 6.
        if (c.name.starts_with("8 hosts, host 6")) {
            // The account: every round with its verdicts, then the conclusion.
            EXPECT_EQ(file("auto_test/result"),
                      "第1轮 vcoll_perf [['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4', '10.0.0.5', '10.0.0.6', "
                      "'10.0.0.7', '10.0.0.8']] 结果 [false]\n"
                      "第2轮 vcoll_perf [" +
                          all4 +
                          ", ['10.0.0.5', '10.0.0.6', '10.0.0.7', '10.0.0.8']] 结果 [true, false]\n"
                          "第3轮 vcoll_perf [" +
                          pair56 +
                          ", ['10.0.0.7', '10.0.0.8']] 结果 [false, true]\n"
                          "第4轮 vcoll_perf [['10.0.0.1', '10.0.0.5'], ['10.0.0.2', '10.0.0.6']] 结果 [true, false]\n"
                          "结论：节点10.0.0.6故障\n共4轮，7次vcoll_perf启动\n");
            // The same account for the run report: each step's verdicts, then the conclusions.
            const auto diagnosis_json = all_test_figures.to_json()["diagnosis"];
            // Flattens each step into stage, round and verdicts, for example
            // vcoll_perf2["PASS","FAIL"]. The ping step has no round number, so its null is dumped
            // as "pingnull". Unlike the result file, which ends with the collective rounds, the
            // figures also hold the ping step and its conclusion.
            std::vector<std::string> steps;
            for (const auto &step : diagnosis_json["steps"])
                steps.push_back(step["stage"].get<std::string>() + step["round"].dump() + step["verdicts"].dump());
            EXPECT_EQ(steps, (std::vector<std::string>{"vcoll_perf1[\"FAIL\"]", "vcoll_perf2[\"PASS\",\"FAIL\"]",
                                                       "vcoll_perf3[\"FAIL\",\"PASS\"]",
                                                       "vcoll_perf4[\"PASS\",\"FAIL\"]", "pingnull[\"FAIL\"]"}));
            EXPECT_EQ(diagnosis_json["conclusions"],
                      nlohmann::json({"节点10.0.0.6故障", "['10.0.0.5', '10.0.0.6'] 间网络异常"}));
        }
    }
}

// Covers failures that depend on the size of a group rather than on a host or a link. With a
// threshold of 2, rounds of one group of 8, two of 4 and four of 2 all fail; no host is ever shown
// good, so the search ends after three rounds and starts no later stage. With a threshold of 8
// every smaller group passes, so all eight hosts remain the smallest failing group and go through
// ping, RDMA write and P2P.
TEST_F(AutoTest, VerdictsNoHostOrLinkExplainsAreSaidAsSeen) {
    const std::string all8 = format_list(hosts_of(8));
    struct Case {
        std::string name;
        std::size_t fail_from;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"every launch fails: four failing pairs and no good host end it",
         2,
         {"vcoll_perf", "vcoll_perf", "vcoll_perf"},
         {"ERROR|自动诊断未能排除任何节点：没有一组vcoll_perf测试通过，4个互不重叠的两节点组均失败，"
          "故障不在单个节点或单条链路上",
          "!|无法区分", "!|未检查出集群之间的错误", "!|_ping_test"}},
        {"only all eight together fail: the smallest failing group, no contradiction",
         8,
         {"vcoll_perf", "vcoll_perf", "vcoll_perf", "vcoll_perf", "ping", "ib_write", "p2p"},
         {"ERROR|自动诊断未能定位故障：少于8个节点的组测试均通过，故障需要至少8个节点同组才出现，失败的最小组为" + all8,
          "!|前后不一致", "DEBUG|p2p测试目标：[" + all8 + "]",
          "WARNING|未检查出集群之间的错误，请检查交换机配置"}},
    };
    for (const auto &c : cases) {
        write("detailed_info", "");
        Staged_Diagnosis diagnosis(run(hosts_of(8)), "roce");
        diagnosis.vcoll_fail_from = c.fail_from;
        EXPECT_TRUE(diagnosis.execute_test());
        EXPECT_EQ(diagnosis.stages, c.stages) << c.name;
        expect_lines(c.name, c.lines);
    }
}

TEST_F(AutoTest, AFirstRoundFailingForItsSettingsOrLaunchHostStopsTheDiagnosis) {
    // The collective's program or launcher missing on the launch host, or the launcher refusing
    // its options: the first round's error is said once and no group is halved. A launch that
    // fails on the hosts instead goes on to the search.
    const std::string program = "/opt/vc/all_reduce_perf";
    // The section is complete, so the diagnosis gets past its settings and reaches the checks on
    // the launch host. The failures then come from the scripted replies below and not from a
    // missing key.
    write("config.ini", kConfig + "[vcoll_perf]\ntest_exec = " + program +
                            "\nnode_per_group = 2\ngpu_per_node = 8\nto_limit = 60\nbw_limit = 0\n"
                            "mpi_env = \"--bogus\"\ntest_param = \"-b 8 -e 1G\"\ntest_env = \"\"\n"
                            "net_mask = 255.255.255.0\n");
    // This probe and the next one must equal, character for character, the commands the collective
    // test sends, because the scripted replies are looked up by command. The launcher probe
    // answers with an exit status, the program probe with yes or no.
    const std::string mpi_check = "command -v $QORA_PATH/ompi/bin/mpirun >/dev/null 2>&1; echo $?";
    const std::string exec_check = "test -e " + program + " && echo \"yes\" || echo \"no\"";
    const std::string refusal = "mpirun: Error: unknown option \"--bogus\"";
    struct Case {
        std::string name, mpirun, program, launch;  // the replies
        // One round means the first failure ended the diagnosis. Three is the full search over
        // eight hosts when nothing passes: one group of 8, two of 4, four of 2.
        std::size_t rounds;
        std::vector<std::string> lines;
    };
    const std::string stop = "INFO|自动诊断停止：首轮vcoll_perf测试因配置或启动节点出错（";
    const std::string again = "），各组测试都会同样失败，请修正后重试";
    const std::vector<Case> cases = {
        {"program missing", "0\r\n", "no\r\n", "0\r\n", 1,
         {"ERROR|10.0.0.1上未找到" + program, stop + "10.0.0.1上未找到" + program + again}},
        {"launcher missing", "1\r\n", "yes\r\n", "0\r\n", 1,
         {"ERROR|10.0.0.1上未找到mpirun", stop + "10.0.0.1上未找到mpirun" + again}},
        {"launcher refuses its options", "0\r\n", "yes\r\n", refusal + "\r\nType 'mpirun --help' for usage.\r\n1\r\n", 1,
         {"ERROR|10.0.0.1上的mpirun拒绝了启动命令，没有进程启动：" + refusal,
          stop + "10.0.0.1上的mpirun拒绝了启动命令，没有进程启动：" + refusal + again}},
        {"every launch fails on the hosts", "0\r\n", "yes\r\n", "VCOLL failure\r\n1\r\n", 3,
         {"ERROR|自动诊断未能排除任何节点：没有一组vcoll_perf测试通过，4个互不重叠的两节点组均失败，"
          "故障不在单个节点或单条链路上",
          "!|自动诊断停止"}},
    };
    for (const auto &c : cases) {
        write("detailed_info", "");
        world->reply(mpi_check, c.mpirun);
        world->reply(exec_check, c.program);
        world->respond([&](const std::string &, const std::string &line) -> std::optional<ScriptedReply> {
            // The dash matters. The launcher probe also contains "mpirun", but followed by " >",
            // so it does not match here and keeps its own scripted reply.
            if (line.find("mpirun -") == std::string::npos) return std::nullopt;
            return ScriptedReply{c.launch};
        });
        Open_Diagnosis diagnosis(run(hosts_of(8)), "roce");
        EXPECT_TRUE(diagnosis.execute_test());
        const std::string log = log_text();
        std::size_t rounds = 0;
        // Counts rounds by the line that announces a round's groups. The line about the remaining
        // groups has another word after "vcoll_perf" and is not counted.
        for (auto at = log.find("vcoll_perf测试目标："); at != std::string::npos; at = log.find("vcoll_perf测试目标：", at + 1))
            ++rounds;
        EXPECT_EQ(rounds, c.rounds) << c.name;
        expect_lines(c.name, c.lines);
        // Holds for all four cases: neither a host nor a link is blamed and no ping stage runs,
        // whether the diagnosis stopped after round 1 or searched to the end.
        expect_lines(c.name, {"!|无法区分", "!|自动诊断判定该节点故障", "!|间链路故障", "!|_ping_test"});
    }
}

TEST_F(AutoTest, AnErrorBeforeTheFirstLoginStopsTheDiagnosisOnce) {
    // The collective test cannot read its settings: the first group's test says so and the
    // diagnosis ends, instead of every group of every round failing the same way.
    write("config.ini", kConfig + "[vcoll_perf]\nbw_limit = fast\n");
    Open_Diagnosis diagnosis(run(hosts_of(4)), "roce");
    EXPECT_TRUE(diagnosis.execute_test());
    const std::string log = log_text();
    std::size_t errors = 0;
    // The level is padded to eight characters in the log, so ERROR is followed by three spaces of
    // padding and one of the separator. A marker with fewer spaces would match nothing and the
    // count would be 0.
    for (auto at = log.find(" - ERROR    - "); at != std::string::npos; at = log.find(" - ERROR    - ", at + 1))
        ++errors;
    EXPECT_EQ(errors, 1u) << log;
    // The section also holds a bw_limit that is not a number, yet the error names the absent
    // node_per_group. This fixes which of the two is reported, and the stop message further down
    // must quote the same text.
    EXPECT_TRUE(logged("ERROR", "配置项vcoll_perf->node_per_group未设置，测试无法进行"));
    EXPECT_EQ(log.find("自动化诊断未发现问题"), std::string::npos);
    EXPECT_EQ(log.find("交换机"), std::string::npos);
    EXPECT_NE(log.find("自动诊断停止：测试在登录节点前出错（配置项vcoll_perf->node_per_group未设置，测试无法进行）"),
              std::string::npos);
    EXPECT_TRUE(world->lines("10.0.0.1").empty());  // no login
}

TEST_F(AutoTest, PreparationEmptiesTheSharedSummariesAndNeedsTheP2PWait) {
    write("auto_test/result", "old\n");
    write("ping/result.txt", "old ping\n");
    write("vcoll_perf/result", "old vcoll\n");
    Open_Diagnosis diagnosis(run(hosts_of(2)), "ib");
    // Existing summaries are emptied in place and not removed, while ib_write/result.txt, which
    // was never written, must not appear.
    diagnosis.prepare();
    EXPECT_EQ(file("auto_test/result"), "");
    EXPECT_EQ(file("ping/result.txt"), "");
    EXPECT_EQ(file("vcoll_perf/result"), "");
    EXPECT_EQ(file("ib_write/result.txt"), "<none>");  // not made when absent

    write("config.ini", "[p2p]\nto_limit = 5m\n");
    Open_Diagnosis unusable(run(hosts_of(2)), "ib");
    EXPECT_THROW(unusable.prepare(), Test_Error);
    EXPECT_TRUE(logged("ERROR", "配置项p2p->to_limit的值5m不是整数，测试无法进行"));

    // Every program the diagnosis may start is refused here when it would run a second command.
    for (const std::string section : {"p2p_s", "p2p", "ib_write", "vcoll_perf"}) {
        // The key depends on the section: the two P2P sections name a test_shell, the other two a
        // test_exec. The expected message is built from the same key.
        const std::string key = section.starts_with("p2p") ? "test_shell" : "test_exec";
        const std::string line = key + " = /opt/x.sh | tee y\n";
        // The [p2p] section keeps a valid to_limit in each variant. Without it, preparation would
        // already fail on the wait and the test would not show that the program's value was
        // refused. For "p2p" itself the program line joins that section instead of opening a
        // second one.
        write("config.ini", section == "p2p" ? "[p2p]\nto_limit = 300\n" + line
                                             : "[p2p]\nto_limit = 300\n[" + section + "]\n" + line);
        Open_Diagnosis refused(run(hosts_of(2)), "ib");
        EXPECT_THROW(refused.prepare(), Test_Error) << section;
        EXPECT_TRUE(
            logged("ERROR", "配置项" + section + "->" + key +
                                "的值\"/opt/x.sh | tee y\"含有执行其他命令的字符（; | & < > ` $( 换行），测试无法进行"))
            << section;
    }
}

TEST_F(AutoTest, PingInstancesOfAStageShareOneReportAndAnErrorFailsOnlyItsGroup) {
    // Groups 1 and 3 have their RDMA records, group 2's second host has none.
    const std::vector<Host_Group> groups = {
        {"10.0.0.1", "10.0.0.2"}, {"10.0.0.3", "10.0.0.4"}, {"10.0.0.5", "10.0.0.6"}};
    // The ping test takes a host's RDMA address from such lines in the detailed log. They have to
    // be written before the stage runs; host 4 is left out on purpose, so group 2 fails on the
    // lookup and not on a ping.
    for (const char *h : {"1", "2", "3", "5", "6"}) logger.logf(DEBUG, "[10.0.0.{}] RDMA IP: 192.168.1.{}", h, h);
    Fake_Ping ping;
    ping.answer("192.168.1.5 -I 192.168.1.6 -s 1024 -c 5 -W 5", 1,
                "5 packets transmitted, 0 received, 100% packet loss, time 4005ms");
    ping.serve(*world);
    write("ping/result.txt", "a report of an earlier run\n");

    Open_Diagnosis diagnosis(run(hosts_of(6)), "roce");
    diagnosis.prepare();
    // Group 2 ends in an error and gets false, not an absent verdict. Its error must not disturb
    // the groups beside it: group 1 still passes and group 3 still fails for its own ping.
    EXPECT_EQ(diagnosis._ping_test(groups), (std::vector<Group_Verdict>{true, false, false}));

    const std::string missing = "未找到 10.0.0.4 的RoCE IP！请检查" + dir +
                                "/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。";
    // The test logged its error: the group's line only ties it to the group, below ERROR.
    EXPECT_TRUE(logged("ERROR", missing));
    EXPECT_TRUE(logged("DEBUG", "['10.0.0.3', '10.0.0.4'] 测试出错：" + missing));
    EXPECT_FALSE(logged("ERROR", "['10.0.0.3', '10.0.0.4'] 测试出错：" + missing));
    EXPECT_TRUE(logged("ERROR", "192.168.1.6到192.168.1.5的ping测试失败，请检查防火墙或网络链路！"));
    // Both finished groups' blocks are whole, each pair once; the earlier report is gone.
    const std::string report = file("ping/result.txt");
    EXPECT_EQ(report.find("earlier run"), std::string::npos);
    for (const char *pair : {"10.0.0.1到10.0.0.2", "10.0.0.2到10.0.0.1", "10.0.0.5到10.0.0.6", "10.0.0.6到10.0.0.5"}) {
        const std::string head = std::string(pair) + "的ping连通性测试结果：\n";
        EXPECT_NE(report.find(head), std::string::npos) << pair;
        EXPECT_EQ(report.find(head), report.rfind(head)) << pair;
    }
    // Checks the order inside one group only, because blocks of different groups may be written in
    // either order. It relies on the loop above having found both headings: a missing second
    // heading gives npos, which also compares greater.
    const auto block_of = [&](const std::string &first, const std::string &second) {
        const auto at = report.find(first + "的ping连通性测试结果：");
        return report.find(second + "的ping连通性测试结果：") > at;
    };
    EXPECT_TRUE(block_of("10.0.0.1到10.0.0.2", "10.0.0.2到10.0.0.1"));
    EXPECT_TRUE(block_of("10.0.0.5到10.0.0.6", "10.0.0.6到10.0.0.5"));
    // Two finished groups with two directions each give four verdicts, each with one opening
    // bracket. The exact count also shows that group 2 wrote nothing to the shared report.
    EXPECT_EQ(std::count(report.begin(), report.end(), '['), 4);  // four verdicts
}

namespace {

// Imitates the script's output: a banner line, the JSON, and right behind it, with no line break,
// the exit status from "echo $?". The reader has to find the JSON between the banner and that
// trailing 0.
std::string cable_reply(const std::string &unexpect, const std::string &records) {
    return "supernode_p2p.sh: 4 hosts, 8 GPUs each, topology check\r\n{\"transferCount\":32,\"unExpectCount\":" +
           unexpect + ",\"transferInfo\":[" + records + "]}0\r\n";
}
// Names all four hosts of the run. The check below is called with hosts 3 and 4 or with host 1
// alone and still expects this command, sent to 10.0.0.1.
const std::string kCableCommand =
    "TB_CHECK_TOPO=1 OUTPUT_JSON=1 /opt/sn/supernode_p2p.sh 10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4; echo $?";

}  // namespace

TEST_F(AutoTest, SuperNodeCableCheckWithUnexpectedLinksFailsBeforeTheSuperNodeTest) {
    global_var.set_is_super_node(true);
    world->reply(kCableCommand,
                 cable_reply("2", R"({"srcIndex":0,"dstIndex":8,"isDataError":"0","isExpect":"1"},)"
                                  R"({"srcIndex":2,"dstIndex":10,"isDataError":"1","isExpect":"0"},)"
                                  R"({"srcIndex":11,"dstIndex":19,"isDataError":"0","isExpect":"0"})"),
                 "10.0.0.1");
    Open_Diagnosis diagnosis(run(hosts_of(4)), "roce");
    diagnosis.prepare();
    EXPECT_FALSE(diagnosis._p2p_test({"10.0.0.3", "10.0.0.4"}));

    // Being the last line sent to the host, the cable command shows that nothing was started after
    // it failed.
    EXPECT_EQ(world->lines("10.0.0.1").back(), kCableCommand);
    // The first session waits 30 seconds, which is neither the 300 of [p2p] nor the 120 of
    // [p2p_s].
    EXPECT_EQ(world->session_timeouts().front(), Wait_Timeout(std::chrono::milliseconds(30000)));
    // A record counts as unexpected when isExpect is "0", and isDataError then chooses the
    // wording. GPU2 to GPU10 has "1": a link was expected there. GPU11 to GPU19 has "0": none was
    // expected. GPU0 to GPU8 has isExpect "1" and gets its DEBUG line but no ERROR. Indexes are
    // padded to two characters in these messages.
    expect_lines("cable", {
                              "DEBUG|cmd:" + kCableCommand,
                              "DEBUG|总览：一共传输32次，错误2次",
                              "DEBUG|[从GPU0 到GPU8 的连接] isExpect: 1, isDataError: 0",
                              "DEBUG|[从GPU2 到GPU10的连接] isExpect: 0, isDataError: 1",
                              "ERROR|从GPU2 到GPU10的连接, 状态和预期不一致, 预期为连接",
                              "ERROR|从GPU11到GPU19的连接, 状态和预期不一致, 预期为不连接",
                              "ERROR|有节点运行p2p测试失败，失败原因：节点连接检查失败。",
                              "!|准备执行p2p_s测试",
                          });
    EXPECT_EQ(file("auto_test/result"),
              "从GPU2 到GPU10的连接 连接状态和预期不一致\n从GPU11到GPU19的连接 连接状态和预期不一致\n");
    const auto lines = world->lines("10.0.0.1");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cd /opt/sn"), lines.end());
}

TEST_F(AutoTest, SuperNodeCheckFailsOnAStartFailureAndNeedsTwoHosts) {
    global_var.set_is_super_node(true);
    // The cable check's script does not start: its reply goes to the result file.
    world->reply(kCableCommand, "supernode_p2p.sh: cannot reach 10.0.0.4\r\n1\r\n", "10.0.0.1");
    Open_Diagnosis broken(run(hosts_of(4)), "roce");
    broken.prepare();
    EXPECT_FALSE(broken._p2p_test({"10.0.0.1"}));
    EXPECT_TRUE(logged("ERROR", "测试没有正常启动，详情请查看日志: " + dir + "/auto_test/result"));
    EXPECT_TRUE(logged("DEBUG", "fail result: 1"));
    // On a failed start the result file keeps the command, the script's output and the exit
    // status, which is where the ERROR line sends the reader.
    EXPECT_EQ(file("auto_test/result"), kCableCommand + "\r\nsupernode_p2p.sh: cannot reach 10.0.0.4\r\n1\n");

    // A clean cable check, then one host left: the super-node test refuses it at ERROR, and a
    // test without a verdict does not pass the check.
    world->reply(kCableCommand, cable_reply("0", R"({"srcIndex":0,"dstIndex":8,"isDataError":"0","isExpect":"1"})"),
                 "10.0.0.1");
    // Cleared so that the checks below, above all the one for no WARNING, see the second diagnosis
    // alone.
    write("detailed_info", "");
    Open_Diagnosis diagnosis(run(hosts_of(4)), "roce");
    diagnosis.prepare();
    EXPECT_FALSE(diagnosis._p2p_test({"10.0.0.1"}));
    EXPECT_TRUE(logged("ERROR", "p2p_s测试失败：测试节点数量需要至少为2"));
    EXPECT_TRUE(logged("ERROR", "有节点运行p2p测试失败，失败原因：p2p多节点测试没有得出结论。"));
    EXPECT_EQ(log_text().find("WARNING"), std::string::npos);
}

TEST_F(AutoTest, PerHostScriptJudgesTheJsonOfEveryHost) {
    const std::string command = "OUTPUT_JSON=1 DATA_CHECK=1 RESULT_CHECK=1 /opt/p2p/p2p_test.sh; echo $?";
    const std::string found = "command -v /opt/p2p/p2p_test.sh > /dev/null 2>&1; echo $?";
    // Builds one transfer record; the doubled braces are literal braces to fmt. Everything but the
    // two indexes is a quoted string, the error flags too, and the threshold is fixed at 48.0.
    const auto transfer = [](int s, int d, const char *bw, const char *data, const char *result) {
        return fmt::format(R"({{"srcIndex":{},"dstIndex":{},"bandwidth":"{}","thresholdBandwidth":"48.0",)"
                           R"("isDataError":"{}","isResultError":"{}"}})",
                           s, d, bw, data, result);
    };
    // The slow count comes first and fills resultErrorTransferCount, the second fills
    // dataErrorTransferCount. transferCount stays 2 whatever the number of records, and the exit
    // status 0 follows the JSON directly.
    const auto json = [](int slow, int data, const std::string &records) {
        return "p2p_test.sh: 2 transfers\r\n" +
               fmt::format(R"({{"transferCount":2,"resultErrorTransferCount":{},)"
                           R"("dataErrorTransferCount":{},"transferInfo":[{}]}}0)",
                           slow, data, records) +
               "\r\n";
    };
    struct Case {
        std::string name;
        std::string reply;  // of the script on 10.0.0.1; empty: the script is missing
        bool passed;
        std::vector<std::string> lines;
        std::string result;  // the diagnosis result file
    };
    const std::string label = "[10.0.0.1] 从GPU1到GPU2传输";
    // In the second case the transfer 0 to 1 has its data flag set at a good 64.21, and 1 to 2 has
    // its result flag set at 41.50 against 48.0. Each yields its own ERROR line and its own line
    // in the result file. The script exits with 0 there, so the failure comes from the JSON alone.
    const std::vector<Case> cases = {
        {"healthy",
         json(0, 0, transfer(0, 1, "64.21", "0", "0") + "," + transfer(1, 0, "64.22", "0", "0")),
         true,
         {"DEBUG|[10.0.0.1] cmd:" + command, "DEBUG|[10.0.0.1] 总览：一共传输2次，带宽过低0次，数据校验错误0次",
          "DEBUG|[[10.0.0.1] 从GPU0到GPU1传输] 实际带宽：64.21, 阈值：48.0, 带宽比对结果：0, 数据校验结果：0"},
         ""},
        {"a data error and a slow pair",
         json(1, 1, transfer(0, 1, "64.21", "1", "0") + "," + transfer(1, 2, "41.50", "0", "1")),
         false,
         {"ERROR|[10.0.0.1] 从GPU0到GPU1传输 数据校验错误", "ERROR|" + label + " 带宽过低，阈值：48.0 实际：41.50",
          "ERROR|有节点运行p2p测试失败，失败原因：请检查测试日志。"},
         "[10.0.0.1] 从GPU0到GPU1传输 数据校验错误\n" + label + " 带宽过低，阈值：48.0 实际：41.50\n"},
        {"the script fails",
         "p2p_test.sh: qkbench failed\r\n1\r\n",
         false,
         {"ERROR|[10.0.0.1] 测试没有正常启动，详情请查看日志: " + dir + "/auto_test/result",
          "DEBUG|[10.0.0.1] fail result: 1", "ERROR|有节点运行p2p测试失败，失败原因：请检查测试日志。"},
         command + "\r\np2p_test.sh: qkbench failed\r\n1\n"},
        {"the script is missing",
         "",
         false,
         {"ERROR|[10.0.0.1] 未找到可执行文件 /opt/p2p/p2p_test.sh！",
          "ERROR|有节点运行p2p测试失败，失败原因：[10.0.0.1] 未找到可执行文件 /opt/p2p/p2p_test.sh！。"},
         ""},
    };
    for (const auto &c : cases) {
        write("detailed_info", "");
        // Each case gets a fresh world, so replies of an earlier case cannot make the script exist
        // in the case where it should be missing.
        world = std::make_shared<ScriptedWorld>();
        ScopedSessionFactory scripted(world);
        if (!c.reply.empty()) {
            world->reply(found, "0\r\n");
            world->reply(command, c.reply);
        }
        Open_Diagnosis diagnosis(run({"10.0.0.1"}), "roce");
        diagnosis.prepare();
        EXPECT_EQ(diagnosis._p2p_test({"10.0.0.1"}), c.passed) << c.name;
        expect_lines(c.name, c.lines);
        EXPECT_EQ(file("auto_test/result"), c.result) << c.name;
        // The per-host file is written only when the script is missing, and it holds the same
        // reason the summary line quotes. In the other cases it must not exist.
        EXPECT_EQ(file("auto_test/10.0.0.1"),
                  c.reply.empty() ? "[10.0.0.1] 未找到可执行文件 /opt/p2p/p2p_test.sh！" : "<none>")
            << c.name;
        if (!c.reply.empty()) {
            const auto lines = world->lines("10.0.0.1");
            EXPECT_NE(std::find(lines.begin(), lines.end(), "cd /opt/p2p"), lines.end()) << c.name;
        }
        // Preparation is not relied on to remove this file, so it is deleted here before the next
        // diagnosis. Removing a file that is not there is no error.
        std::filesystem::remove(dir + "/auto_test/10.0.0.1");
    }

    // Two failing hosts: one reason is given, the first to finish.
    write("detailed_info", "");
    world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory scripted(world);
    Open_Diagnosis diagnosis(run(hosts_of(3)), "roce");
    diagnosis.prepare();
    // Only host 2 has the script and a healthy reply. Hosts 1 and 3 fail on the missing script,
    // yet the summary line must appear once. Host 2's totals in the log show that its result was
    // still judged.
    world->reply(found, "0\r\n", "10.0.0.2");
    world->reply(command, json(0, 0, transfer(0, 1, "64.21", "0", "0")), "10.0.0.2");
    EXPECT_FALSE(diagnosis._p2p_test(hosts_of(3)));
    const std::string log = log_text();
    std::size_t reasons = 0;
    for (auto at = log.find("有节点运行p2p测试失败"); at != std::string::npos;
         at = log.find("有节点运行p2p测试失败", at + 1))
        ++reasons;
    EXPECT_EQ(reasons, 1u);
    EXPECT_TRUE(logged("DEBUG", "[10.0.0.2] 总览：一共传输2次，带宽过低0次，数据校验错误0次"));
}
