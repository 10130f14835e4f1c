// The collective performance test over scripted nodes: groups, launch lines byte for byte, the
// group result files, the verdicts and the summary, and the ends before any launch.
#include "testcase/vcoll_perf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <tuple>

#include "../support/config_fixture.h"
#include "../support/overlap_sessions.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "global_var.h"
#include "testcase/vcoll_perf_verdict.h"
#include "report/test_figures.h"

namespace {

using Lines = std::vector<std::string>;

// Five hosts do not divide evenly by two, so groups of two leave a last group with a single host.
const Lines kHosts = {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4", "10.9.0.5"};
// The remote shell expands $QORA_PATH. All output of the lookup is discarded, so the echoed status
// is the whole answer: 0 for found, anything else for missing.
const std::string kMpiCheck = "command -v $QORA_PATH/ompi/bin/mpirun >/dev/null 2>&1; echo $?";
const std::string kProgram = "/opt/qora/tools/vcoll/build/all_reduce_perf";
const std::string kExecCheck = "test -e " + kProgram + " && echo \"yes\" || echo \"no\"";
// The valid settings from which each test departs. Every key stands on its own line after the
// section header, which set_key relies on to find and cut it.
const std::string kSettings =
    "[vcoll_perf]\ntest_exec = \"" + kProgram +
    "\"\nnode_per_group = 2\ngpu_per_node = 8\nto_limit = 600\nbw_limit = 150\nmpi_env = \"--bind-to none\"\n"
    "test_param = \"-b 8 -e 1G -f 2 -g 1\"\ntest_env = \"-x VCOLL_DEBUG=WARN\"\nnet_mask = 255.255.255.0\n";

// The program's table with the given 1 GiB bus bandwidth and #wrong, then the echoed status.
std::string program_output(const std::string &busbw, const std::string &wrong, const std::string &status) {
    // The argument busbw fills the eighth column of the 1 GiB row, and wrong fills both #wrong
    // columns. The second bus bandwidth stays at 163.42, so an expected 163.09 also proves which
    // column was read.
    return "#       size         count      type   redop    root     time   algbw   busbw #wrong\r\n"
           "#        (B)    (elements)                               (us)  (GB/s)  (GB/s)\r\n"
           "1073741824 268435456 float sum -1 26000.00 41.30 " +
           busbw + " " + wrong + " 25948.00 41.38 163.42 " + wrong + "\r\n" + status + "\r\n";
}

// The loopback entry comes first, so the interface must be picked by the host's address and not by
// its place in the list.
std::string ip_addr(const std::string &name, const std::string &address) {
    return "1: lo: <LOOPBACK,UP>\r\n    inet 127.0.0.1/8 scope host lo\r\n2: " + name +
           ": <BROADCAST,UP> mtu 1500\r\n    link/ether 02:00:00:00:00:01\r\n    inet " + address +
           "/24 brd 10.9.0.255 scope global " + name + "\r\n";
}

class VcollPerfTest : public Config_Fixture {
  protected:
    // The default script lets a run pass all checks before the launch: every host shows its
    // interface, and mpirun and the program are found. A test that wants another answer scripts
    // the same command again.
    void SetUp() override {
        Config_Fixture::SetUp();
        saved_ = {global_var.in_docker, global_var.ssh_port};
        write("config.ini", "[base]\nuser_name = alice\n");
        write("advanced_config.ini", kSettings);
        // Only the third host has bond0, which makes its place in the interface list of the launch
        // line visible.
        for (const auto &host : kHosts)
            world->reply("ip addr show", ip_addr(host == kHosts[2] ? "bond0" : "eth0", host), host);
        world->reply(kMpiCheck, "0\r\n");
        world->reply(kExecCheck, "yes\r\n");
    }
    void TearDown() override {
        // These settings and the NIC lists are global, so without the reset they would leak into
        // later tests.
        global_var.in_docker = saved_.first;
        global_var.ssh_port = saved_.second;
        for (const auto &host : kHosts) global_var.set_mlx_list_entry(host, "");
        Config_Fixture::TearDown();
    }
    // One key of the section replaced (or removed with an empty line).
    void set_key(const std::string &key, const std::string &line) {
        // The leading newline keeps a key from matching inside a longer name. For "\nto_limit =
        // 600\n" at position 0, the cut starts at 1 and takes 15 characters: the 14 of the line
        // and its newline. The key must be present, and changes add up in settings_ until it is
        // reset.
        const auto at = settings_.find("\n" + key + " = ");
        settings_.replace(at + 1, settings_.find('\n', at + 1) - at, line.empty() ? "" : line + "\n");
        write("advanced_config.ini", settings_);
    }
    Run_Context run(Lines hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    Lines commands(const std::string &host) const {
        Lines out;
        // With the login's lines left out, back() on the result is the last command the test
        // itself sent.
        for (const auto &line : world->lines(host))
            if (line.rfind("bind ", 0) != 0) out.push_back(line);
        return out;
    }
    std::optional<std::string> file(const std::string &name) const { return read_file(dir + "/vcoll_perf/" + name); }

    // Declared before use, which is built from it.
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use{world};
    std::pair<bool, int> saved_;
    std::string settings_ = kSettings;
};

}  // namespace

// The five hosts form groups of 2, 2 and 1, and all three launches go out from the first host,
// even for groups it is not part of. The groups end in a pass, a data error and a time-out, so the
// run fails, but each group still gets its result.
TEST_F(VcollPerfTest, FiveHostsInGroupsOfTwoWithANicList) {
    // The list is set for the launching host alone, yet it appears in the launch line of every
    // group.
    global_var.set_mlx_list_entry(kHosts[0], "mlx5_0,mlx5_1");
    const std::string prefix =
        "timeout 600 $QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include 10.9.0.0/24 "
        "-mca oob_tcp_if_include 10.9.0.0/24 -host ";
    // The interface list covers all five hosts in run order, not just those of the group, so this
    // tail is the same for each launch. The two spaces before the program are part of the expected
    // line.
    const std::string env =
        " -x VCOLL_DEBUG=WARN -x VCOLL_IB_HCA=\"mlx5_0,mlx5_1\" "
        "-x VCOLL_SOCKET_IFNAME=eth0,eth0,bond0,eth0,eth0  " +
        kProgram + " -b 8 -e 1G -f 2 -g 1; echo $?";
    const Lines groups = {"10.9.0.1:8,10.9.0.2:8", "10.9.0.3:8,10.9.0.4:8", "10.9.0.5:8"};
    world->reply(prefix + groups[0] + env, program_output("163.09", "0", "0"));
    // Wrong values and a non-zero status come together here; the expected message is the one for
    // the data error.
    world->reply(prefix + groups[1] + env, program_output("163.09", "1024", "1"));
    // 124 is the status timeout returns when the limit expires. The table stops at a 1 MiB row, so
    // there is no 1 GiB figure, and the run report below has null for this group.
    world->reply(prefix + groups[2] + env,
                 "1048576 262144 float sum -1 40.00 26.21 45.87 0 40.00 26.26 45.96 0\r\n124\r\n");

    // The figures are collected in a global object; without clearing it, entries of earlier tests
    // would end up in the comparison below.
    all_test_figures.clear();
    VCOLL_Perf_Test test(run(kHosts), "roce");
    EXPECT_FALSE(test.execute_test());

    // The interface, mpirun and program checks run once, before the first group, and are not
    // repeated between launches.
    EXPECT_EQ(commands(kHosts[0]), (Lines{"ip addr show", kMpiCheck, kExecCheck, prefix + groups[0] + env,
                                          prefix + groups[1] + env, prefix + groups[2] + env}));
    // The other hosts are only asked for their interface.
    EXPECT_EQ(commands(kHosts[3]), Lines{"ip addr show"});
    // Group files under each group's first host: host info, the line, the reply as it came.
    const std::string first = dir + "/vcoll_perf/10.9.0.1/result";
    // The launch line appears twice: once in the header written by the test, and once as the
    // terminal's echo ahead of the reply.
    EXPECT_EQ(file("10.9.0.1/result"), "host_info: " + groups[0] + "\n# test_cmd: " + prefix + groups[0] + env + "\n" +
                                           prefix + groups[0] + env + "\r\n" + program_output("163.09", "0", "0"));
    EXPECT_TRUE(file("10.9.0.3/result") && file("10.9.0.5/result"));
    // Only the first host of a group gets a directory, so the second one has none.
    EXPECT_FALSE(std::filesystem::exists(dir + "/vcoll_perf/10.9.0.2"));
    for (const char *line :
         {"第1组测试开始", "第2组测试开始", "第3组测试开始", "使用10.9.0.1来启动vcoll_perf", "测试组10.9.0.5:8",
          "1G all line:1073741824 268435456 float sum -1 26000.00 41.30 163.09 "
          "0 25948.00 41.38 163.42 0"})
        EXPECT_TRUE(logged("DEBUG", line)) << line;
    // The row is split into 13 fields. The eighth, 163.09, is the bus bandwidth that is compared
    // with the limit, and the ninth is the count of wrong values.
    EXPECT_TRUE(logged("DEBUG",
                       "1G all line array:['1073741824', '268435456', 'float', 'sum', '-1', '26000.00', "
                       "'41.30', '163.09', '0', '25948.00', '41.38', '163.42', '0']"));
    const std::string third = dir + "/vcoll_perf/10.9.0.5/result";
    // The host named first is the one that launched, while the path leads to the directory of the
    // group's own first host.
    EXPECT_TRUE(
        logged("ERROR", "10.9.0.1上测试组10.9.0.3:8,10.9.0.4:8失败，请检查" + dir + "/vcoll_perf/10.9.0.3/result"));
    EXPECT_TRUE(logged("ERROR", "10.9.0.1上测试组10.9.0.5:8失败，请检查" + third));
    EXPECT_FALSE(logged("ERROR", "10.9.0.1上测试组" + groups[0] + "失败，请检查" + first));
    // Limits are printed as decimal numbers, so the setting 150 shows up as 150.0.
    const std::string pass = "vcoll_perf 带宽值(163.09GB/s) 大于设定下限(150.0GB/s) [PASS]";
    const std::string data = "[10.9.0.3:8,10.9.0.4:8]vcoll_perf执行失败， 数据校验错误";
    const std::string timeout = "[10.9.0.5:8]vcoll_perf执行失败， 原因：任务超时 600 sec";
    EXPECT_TRUE(logged("INFO", pass));
    EXPECT_TRUE(logged("ERROR", data));
    EXPECT_TRUE(logged("ERROR", timeout));
    // The summary follows the group order. For these failures " [FAIL]" is added in the file but
    // not in the log, whereas the pass line is the same in both.
    EXPECT_EQ(file("result"), pass + "\n" + data + " [FAIL]\n" + timeout + " [FAIL]\n");
    EXPECT_TRUE(logged("INFO", "测试结果保存至：" + dir + "/vcoll_perf/result"));
    EXPECT_TRUE(logged("INFO", "vcoll_perf测试日志路径：" + dir + "/vcoll_perf"));
    // Each group for the run report: its hosts, bus bandwidth against the limit, verdict.
    EXPECT_EQ(all_test_figures.to_json()["collective"], nlohmann::json::parse(R"([
        {"hosts": ["10.9.0.1", "10.9.0.2"], "figure": 163.09, "limit": 150.0, "verdict": "PASS",
         "message": "vcoll_perf 带宽值(163.09GB/s) 大于设定下限(150.0GB/s) [PASS]", "diagnosis": false},
        {"hosts": ["10.9.0.3", "10.9.0.4"], "figure": 163.09, "limit": 150.0, "verdict": "FAIL",
         "message": "[10.9.0.3:8,10.9.0.4:8]vcoll_perf执行失败， 数据校验错误", "diagnosis": false},
        {"hosts": ["10.9.0.5"], "figure": null, "limit": 150.0, "verdict": "FAIL",
         "message": "[10.9.0.5:8]vcoll_perf执行失败， 原因：任务超时 600 sec", "diagnosis": false}])"));
}

// Covers the other form of each optional part: no timeout prefix for a limit of 0, an ssh port for
// mpirun, a mask given as prefix length, and plain mlx5 when the host has no NIC list.
TEST_F(VcollPerfTest, NoNicListInAContainerWithoutTimeLimit) {
    global_var.in_docker = true;
    global_var.ssh_port = 2222;
    set_key("to_limit", "to_limit = 0");
    set_key("gpu_per_node", "gpu_per_node = 4");
    set_key("test_exec", "test_exec = \"/opt/my tools/all_reduce_perf\"");
    set_key("bw_limit", "bw_limit = 0");
    set_key("net_mask", "net_mask = 16");
    // The space in the path calls for shell quotes, in the existence check as well as in the
    // launch line. The path without a space in the other tests goes unquoted.
    const std::string exec = "'/opt/my tools/all_reduce_perf'";
    world->reply("test -e " + exec + " && echo \"yes\" || echo \"no\"", "yes\r\n");
    const std::string line =
        "$QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include 10.9.0.0/16 -mca oob_tcp_if_include "
        "10.9.0.0/16 -mca plm_rsh_args \"-p 2222\" -host 10.9.0.1:4,10.9.0.2:4 -x VCOLL_DEBUG=WARN "
        "-x VCOLL_IB_HCA=mlx5 -x VCOLL_SOCKET_IFNAME=eth0,eth0  " +
        exec + " -b 8 -e 1G -f 2 -g 1; echo $?";
    world->reply(line, program_output("163.09", "0", "0"));

    VCOLL_Perf_Test test(run({kHosts[0], kHosts[1]}), "roce");
    EXPECT_TRUE(test.execute_test());
    EXPECT_EQ(commands(kHosts[0]).back(), line);
    EXPECT_EQ(file("result"), "");  // bw_limit 0: a clean group adds no line
}

// With the argument true, node_per_group = 2 is not applied: three hosts go into one launch. The
// summary is extended and not started afresh, as other groups write to the same file.
TEST_F(VcollPerfTest, DiagnosisLaunchesAllHostsOnceAndAddsToTheSummary) {
    // Stands for the line of an earlier group, which must still be at the top afterwards.
    write("vcoll_perf/result", "earlier group [FAIL]\n");
    const std::string prefix =
        "timeout 600 $QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include 10.9.0.0/24 "
        "-mca oob_tcp_if_include 10.9.0.0/24 -host ";
    world->reply(prefix +
                     "10.9.0.1:8,10.9.0.2:8,10.9.0.3:8 -x VCOLL_DEBUG=WARN -x VCOLL_IB_HCA=mlx5 "
                     "-x VCOLL_SOCKET_IFNAME=eth0,eth0,bond0  " +
                     kProgram + " -b 8 -e 1G -f 2 -g 1; echo $?",
                 program_output("120.5", "0", "0"));
    world->reply(prefix +
                     "10.9.0.4:8,10.9.0.5:8 -x VCOLL_DEBUG=WARN -x VCOLL_IB_HCA=mlx5 "
                     "-x VCOLL_SOCKET_IFNAME=eth0,eth0  " +
                     kProgram + " -b 8 -e 1G -f 2 -g 1; echo $?",
                 program_output("163.09", "0", "0"));

    // Two instances at once on different groups, as the diagnosis runs them.
    VCOLL_Perf_Test slow(run({kHosts[0], kHosts[1], kHosts[2]}), "roce"), fast(run({kHosts[3], kHosts[4]}), "roce");
    // Each value starts as the opposite of what is expected, so a thread that never stored its
    // result would be noticed.
    bool slow_result = true, fast_result = false;
    std::thread a([&] { slow_result = slow.execute_test(true); });
    std::thread b([&] { fast_result = fast.execute_test(true); });
    // Both threads must have ended before the results and the shared summary are read.
    a.join();
    b.join();
    EXPECT_FALSE(slow_result);
    EXPECT_TRUE(fast_result);
    const std::string below = "vcoll_perf带宽值(120.5GB/s)小于设定下限(150.0GB/s)！更多信息请查看" + dir +
                              "/vcoll_perf/10.9.0.1/result [FAIL]";
    EXPECT_TRUE(logged("ERROR", below));
    // Either thread may write first, so the lines are searched for and not compared in order. The
    // newlines around each text show that it stands on a line of its own and was not mixed with
    // the other.
    const auto summary = file("result").value_or("");
    EXPECT_EQ(summary.rfind("earlier group [FAIL]\n", 0), 0u) << summary;
    EXPECT_NE(summary.find("\n" + below + "\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nvcoll_perf 带宽值(163.09GB/s) 大于设定下限(150.0GB/s) [PASS]\n"), std::string::npos);
}

// Covers a launch that outlasts even the remote timeout. The wait on this side is longer, 15
// seconds for a limit of 5, so timeout has its chance to end the program first.
TEST_F(VcollPerfTest, AHungLaunchIsInterruptedAndFails) {
    set_key("to_limit", "to_limit = 5");
    const std::string line =
        "timeout 5 $QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include 10.9.0.0/24 -mca "
        "oob_tcp_if_include 10.9.0.0/24 -host 10.9.0.1:8 -x VCOLL_DEBUG=WARN -x VCOLL_IB_HCA=mlx5 "
        "-x VCOLL_SOCKET_IFNAME=eth0  " +
        kProgram + " -b 8 -e 1G -f 2 -g 1; echo $?";
    // The false leaves the reply unfinished: the program prints one line, and no status ever
    // follows.
    world->reply(line, ScriptedReply{"# Using devices\r\n", false});

    VCOLL_Perf_Test test(run({kHosts[0]}), "roce");
    EXPECT_FALSE(test.execute_test());
    EXPECT_EQ(commands(kHosts[0]).back(), "^C");
    const auto text = file("10.9.0.1/result").value_or("");
    // The file keeps what arrived before the interrupt, then the ^C and a note with the seconds
    // waited.
    EXPECT_NE(text.find(line + "\r\n# Using devices\r\n^C\r\n\n# 测试在15秒内没有结束，已中断\n"), std::string::npos)
        << text;
    // Without a status the group gets the general failure message, which points to the log, and
    // not the time-out message for status 124.
    EXPECT_TRUE(
        logged("ERROR", "[10.9.0.1:8] vcoll_perf执行失败，请检查日志：" + dir + "/vcoll_perf/10.9.0.1/result！"));
}

TEST_F(VcollPerfTest, MissingLauncherOrProgramEndsTheTestBeforeAnyLaunch) {
    struct Case {
        const char *name;
        std::string command, reply, error;
        bool hint;
    };
    // The order matters: the log is not cleared between the rounds, so the case that expects no
    // hint has to come before the one that produces it.
    const Case cases[] = {
        {"no mpirun", kMpiCheck, "1\r\n", "10.9.0.1上未找到mpirun", false},
        {"no program", kExecCheck, "no\r\n", "10.9.0.1上未找到\"" + kProgram + "\"", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world->reply(c.command, c.reply);
        VCOLL_Perf_Test test(run({kHosts[0], kHosts[1]}), "roce");
        try {
            test.execute_test();
            // ADD_FAILURE records the failure without leaving the function, so the next case still
            // runs.
            ADD_FAILURE() << "no error";
        } catch (const Test_Error &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_TRUE(logged("ERROR", c.error));
        EXPECT_EQ(logged("INFO", "可修改配置文件advanced_config.ini中vcoll_perf->test_exec项，指定测试程序路径"),
                  c.hint);
        // The failed check is the last command on the host, which shows that nothing was launched
        // after it.
        EXPECT_EQ(commands(kHosts[0]).back(), c.command);
        EXPECT_FALSE(file("result"));
        // Puts the good answer back; otherwise the second case would already stop at the mpirun
        // check.
        world->reply(c.command, c.command == kMpiCheck ? "0\r\n" : "yes\r\n");
    }
}

// All settings are checked before the first session is opened, so a bad value costs no login on
// any of the hosts.
TEST_F(VcollPerfTest, UnusableSettingsEndTheTestWithoutALogin) {
    struct Case {
        const char *key, *line, *error;
    };
    const Case cases[] = {
        {"net_mask", "net_mask = 255.0.255.0", "IP/net_mask配置错误，请检查配置文件！无效的子网掩码: 255.0.255.0"},
        {"net_mask", "", "IP/net_mask配置错误，请检查配置文件！net_mask未设置"},
        {"to_limit", "to_limit = 10; reboot", "配置项vcoll_perf->to_limit的值10; reboot不是整数，测试无法进行"},
        {"node_per_group", "node_per_group = 0", "配置项vcoll_perf->node_per_group的值0不是正整数，测试无法进行"},
        {"bw_limit", "bw_limit = fast", "配置项vcoll_perf->bw_limit的值fast不是数字，测试无法进行"},
        {"mpi_env", "", "配置项vcoll_perf->mpi_env未设置，测试无法进行"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        // set_key changes the stored text, so each case starts again from the valid settings and
        // has only its own error.
        settings_ = kSettings;
        set_key(c.key, c.line);
        VCOLL_Perf_Test test(run(kHosts), "roce");
        EXPECT_THROW(test.execute_test(), Test_Error);
        EXPECT_TRUE(logged("ERROR", c.error));
    }
    EXPECT_TRUE(world->logins().empty());
}

// Checks the rules without any session. The cases follow their precedence: time-out, wrong data,
// status, missing bandwidth, then the limit.
TEST(VcollPerfVerdict, FirstRuleThatAppliesDecides) {
    struct Case {
        const char *name;
        std::string status;
        bool data_invalid;
        std::optional<double> bw;
        std::string bw_limit;
        std::optional<std::string> summary;  // nothing: no verdict
        int level;
    };
    const std::string f = "/logs/vcoll_perf/10.0.0.1/result";
    // The first case would also match the data, status and limit rules, yet the time-out wins. A
    // missing 1 GiB row fails even with limit 0, while a measured value with limit 0 gives no
    // verdict. Only a value below the limit fails, so 40.0 against 40 passes.
    const Case cases[] = {
        {"time-out before data and status", "124", true, 10.0, "150",
         "[h:8]vcoll_perf执行失败， 原因：任务超时 600 sec [FAIL]", 4},
        {"data check before status", "1", true, 163.09, "150", "[h:8]vcoll_perf执行失败， 数据校验错误 [FAIL]", 4},
        {"non-zero status", "1", false, 163.09, "0", "[h:8] vcoll_perf执行失败，请检查日志：" + f + "！ [FAIL]", 4},
        {"no 1 GiB row", "0", false, std::nullopt, "0",
         "在h:8的测试中未能获取到有效带宽，请检查日志：" + f + "！ [FAIL]", 3},
        {"below the limit", "0", false, 149.99, "150",
         "vcoll_perf带宽值(149.99GB/s)小于设定下限(150.0GB/s)！更多信息请查看" + f + " [FAIL]", 4},
        {"at the limit passes", "0", false, 40.0, "40", "vcoll_perf 带宽值(40.0GB/s) 大于设定下限(40.0GB/s) [PASS]", 2},
        {"limit 0: no line", "0", false, 1.0, "0", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vcoll_Group_Reading reading;
        reading.status = c.status;
        reading.host_info = "h:8";
        reading.data_invalid = c.data_invalid;
        reading.bus_bw = c.bw;
        // The limit of 600 is passed as text and shows up only in the time-out message.
        const auto verdict = vcoll_verdict(reading, "600", c.bw_limit, f);
        ASSERT_EQ(verdict.has_value(), c.summary.has_value());
        // A case without a verdict ends here, so the level 0 in its row is never compared.
        if (!verdict) continue;
        EXPECT_EQ(verdict->summary, c.summary);
        EXPECT_EQ(verdict->level, c.level);
        // Level 2 belongs to the pass; every other level that gets this far must be marked as
        // failed.
        EXPECT_EQ(verdict->failed, c.level != 2);
    }
}

namespace {

// The five hosts in groups of two: launch lines of the three groups, each failing with status 1
// unless scripted otherwise.
struct Launches {
    Lines lines;
    explicit Launches(ScriptedWorld &world) {
        for (const char *spec : {"10.9.0.1:8,10.9.0.2:8", "10.9.0.3:8,10.9.0.4:8", "10.9.0.5:8"}) {
            lines.push_back(std::string("timeout 600 $QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include "
                                        "10.9.0.0/24 -mca oob_tcp_if_include 10.9.0.0/24 -host ") +
                            spec +
                            " -x VCOLL_DEBUG=WARN -x VCOLL_IB_HCA=mlx5 "
                            "-x VCOLL_SOCKET_IFNAME=eth0,eth0,bond0,eth0,eth0  " +
                            kProgram + " -b 8 -e 1G -f 2 -g 1; echo $?");
            world.reply(lines.back(), program_output("163.09", "0", "1"));
        }
    }
    Overlap_Meter::Match first(std::size_t count) const {
        return [this, count](const std::string &, const std::string &line) {
            return std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count), line) !=
                   lines.begin() + static_cast<std::ptrdiff_t>(count);
        };
    }
};

// The group messages of the log, in order.
Lines group_messages(const std::string &log) {
    Lines out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("组") != std::string::npos)
            out.push_back(line.substr(line.find(" - ", line.find(" - ") + 3) + 3));
    return out;
}

}  // namespace

TEST_F(VcollPerfTest, ParallelGroupsLaunchAtOnceEachFromASessionOfItsOwn) {
    const Launches launches(*world);
    const std::string &head = kHosts[0];
    Lines in_group_order;
    for (const auto &[k, spec, dir_host] : {std::tuple{1, "10.9.0.1:8,10.9.0.2:8", "10.9.0.1"},
                                            {2, "10.9.0.3:8,10.9.0.4:8", "10.9.0.3"},
                                            {3, "10.9.0.5:8", "10.9.0.5"}})
        for (const std::string &line :
             {fmt::format("第{}组测试开始", k), fmt::format("测试组{}", spec),
              fmt::format("{}上测试组{}失败，请检查{}/vcoll_perf/{}/result", head, spec, dir, dir_host)})
            in_group_order.push_back(line);
    struct Case {
        const char *setting;
        std::size_t meeting;            // the first launches that meet
        std::size_t most_open, logins;  // on the launch host, the interface reading's included
    };
    const Case cases[] = {
        {"", 3, 3, 4},
        {"parallel_groups = 2", 2, 2, 3},
        {"parallel_groups = 1", 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        auto meter = std::make_shared<Overlap_Meter>();
        Scoped_Overlap_Sessions scope(world, meter);
        if (c.meeting > 0) meter->meet(launches.first(c.meeting), c.meeting);
        write("advanced_config.ini", kSettings + c.setting + "\n");
        const auto since = log_text().size();
        const auto logins_before = world->logins().size();
        const auto lines_before = world->lines(head).size();

        VCOLL_Perf_Test test(run(kHosts), "roce");
        EXPECT_FALSE(test.execute_test());

        EXPECT_EQ(meter->missed(), 0u);
        EXPECT_EQ(meter->most_open_on(head), c.most_open);
        const auto logins = world->logins();
        EXPECT_EQ(std::count_if(logins.begin() + static_cast<std::ptrdiff_t>(logins_before), logins.end(),
                                [&](const auto &login) { return login.host == head; }),
                  static_cast<std::ptrdiff_t>(c.logins));
        const auto sent = world->lines(head);
        Lines launched;
        for (auto it = sent.begin() + static_cast<std::ptrdiff_t>(lines_before); it != sent.end(); ++it)
            if (it->rfind("timeout ", 0) == 0) launched.push_back(*it);
        EXPECT_EQ(launched, launches.lines);
        const auto messages = group_messages(log_text().substr(since));
        EXPECT_EQ(Lines(messages.begin(), messages.begin() + std::min<std::ptrdiff_t>(9, std::ssize(messages))),
                  in_group_order);
        const std::string failed = "] vcoll_perf执行失败，请检查日志：" + dir + "/vcoll_perf/";
        EXPECT_EQ(file("result"), "[10.9.0.1:8,10.9.0.2:8" + failed + "10.9.0.1/result！ [FAIL]\n" +
                                      "[10.9.0.3:8,10.9.0.4:8" + failed + "10.9.0.3/result！ [FAIL]\n" + "[10.9.0.5:8" +
                                      failed + "10.9.0.5/result！ [FAIL]\n");
    }
}

TEST_F(VcollPerfTest, ABrokenLaunchSessionEndsTheTestOnceTheLaunchesBesideItHaveEnded) {
    const Launches launches(*world);
    world->reply(launches.lines[1], ScriptedReply{"", true, true});
    world->reply(launches.lines[2], program_output("163.09", "0", "0"));
    auto meter = std::make_shared<Overlap_Meter>();
    Scoped_Overlap_Sessions scope(world, meter);
    meter->meet(launches.first(3), 3);

    VCOLL_Perf_Test test(run(kHosts), "roce");
    EXPECT_THROW(test.execute_test(), Session_Error);

    EXPECT_EQ(meter->missed(), 0u);
    EXPECT_TRUE(file("10.9.0.1/result") && file("10.9.0.5/result"));
    EXPECT_FALSE(file("10.9.0.3/result"));
    EXPECT_FALSE(file("result"));
    EXPECT_EQ(group_messages(log_text()),
              (Lines{"第1组测试开始", "测试组10.9.0.1:8,10.9.0.2:8",
                     "10.9.0.1上测试组10.9.0.1:8,10.9.0.2:8失败，请检查" + dir + "/vcoll_perf/10.9.0.1/result",
                     "第2组测试开始", "测试组10.9.0.3:8,10.9.0.4:8", "第3组测试开始", "测试组10.9.0.5:8"}));
}

TEST_F(VcollPerfTest, AParallelGroupsThatIsNoWholeNumberEndsTheTestWithoutALogin) {
    write("advanced_config.ini", kSettings + "parallel_groups = 2.5\n");
    VCOLL_Perf_Test test(run(kHosts), "roce");
    EXPECT_THROW(test.execute_test(), Test_Error);
    EXPECT_TRUE(logged("ERROR", "配置项vcoll_perf->parallel_groups的值2.5不是整数，测试无法进行"));
    EXPECT_TRUE(world->logins().empty());
}
