// The intra-node P2P test over scripted nodes: the choice of thresholds, settings that stop the
// test before any login, and hosts that fail on their own while the others go on.
#include "testcase/p2p.h"

#include <gtest/gtest.h>

#include "../support/config_fixture.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "global_var.h"

namespace {

using Lines = std::vector<std::string>;

const std::string A = "10.0.0.1", B = "10.0.0.2", C = "10.0.0.3", D = "10.0.0.4", E = "10.0.0.5", F = "10.0.0.6";
// Both output streams are discarded, so the reply is nothing but the status: 0 when the program is
// found, 1 when it is not.
const std::string kCheck = "command -v qkbench > /dev/null 2>&1; echo $?";
const std::string kTopo = "qk-smi topo -m";
const std::string kRun = "SHOW_LINK_TYPE=0 P2P_MODE=1 qkbench p2p 24M; echo $?";
// The label between the two GPUs is QK and a GPU's label to itself is X. The D2D threshold is
// picked by such a label, so changing one here changes the limits expected below.
const std::string kMatrix =
    "         GPU0    GPU1    CPU Affinity    NUMA Affinity\r\n"
    "GPU0     X       QK      0-7             0\r\n"
    "GPU1     QK      X       8-15            1\r\n"
    "\r\nLegend:\r\n\r\n  X    = Self\r\n";

// The program's output for two GPUs and one CPU: GPU 0's row, then GPU 1's (CPU column first).
std::string table(const std::string &gpu0, const std::string &gpu1) {
    // Each argument is a row of three figures: to the CPU (D2H), to GPU 0 and to GPU 1. One of the
    // two GPU figures is therefore the device to itself. The last line is the exit status, 0.
    return "QkBench v1.4.2 (QORA 2.5.1)\r\n"
           "    SRC+EXE\\DST    CPU 00    GPU 00    GPU 01\r\n"
           "     CPU 00  ->     48.50     48.50     48.50\r\n"
           "     GPU 00  ->" +
           gpu0 +
           "\r\n"
           "     GPU 01  ->" +
           gpu1 + "\r\n0\r\n";
}
// Passes under the default limits: the lowest D2H figure is 51.98 against 25 and the lowest figure
// between the GPUs is 64.21 against 48.
const std::string kHealthy = table("     52.31    912.44     64.21", "     51.98     64.22    912.45");

class P2PTest : public Config_Fixture {
  protected:
    // The CPU model is a global that steers the choice of thresholds, so it is fixed to a
    // non-Hygon one for each test and restored in TearDown.
    void SetUp() override {
        Config_Fixture::SetUp();
        saved_cpu_ = global_var.cpu_mode;
        global_var.cpu_mode = "Intel(R) Xeon(R) Platinum 8480+";
        write("config.ini", "[base]\nuser_name = alice\n");
        set_config("test_exec = qkbench\nto_limit = 300\n");
    }
    void TearDown() override {
        global_var.cpu_mode = saved_cpu_;
        Config_Fixture::TearDown();
    }
    // The PCIe generation is 5 in every test, so a pcie_gen5 list applies unless the CPU or the
    // GPU model takes precedence. The argument lands inside [p2p] and must bring its own newlines.
    void set_config(const std::string &p2p) { write("advanced_config.ini", "[global]\npcie_gen = 5\n[p2p]\n" + p2p); }
    Run_Context run(Lines hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    // Scripts the three commands a host receives in a complete run; only the benchmark's output
    // differs between hosts. That output has to include the status line.
    void script_host(const std::string &host, const std::string &output) {
        world->reply(kCheck, "0\r\n", host);
        world->reply(kTopo, kMatrix, host);
        world->reply(kRun, output, host);
    }
    // Under p2p there is one file per host, named by its address, next to the shared "result". An
    // absent file gives nullopt.
    std::optional<std::string> file(const std::string &name) const { return read_file(dir + "/p2p/" + name); }
    // The figures that failed, as logged.
    Lines failed_figures() const {
        Lines out;
        const std::string text = log_text(), mark = "带宽测试失败";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const auto start = text.rfind(" - ", at) + 3, end = text.find('\n', at);
            out.push_back(text.substr(start, end - start));
        }
        return out;
    }
    Lines commands(const std::string &host) const {
        Lines out;
        for (const auto &line : world->lines(host))
            if (line.rfind("bind ", 0) != 0) out.push_back(line);
        return out;
    }

    // Must stay declared above `use`, which is initialised from it.
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use{world};
    std::string saved_cpu_;
};

}  // namespace

TEST_F(P2PTest, ThresholdsFollowTheModelTheCpuAndThePcieGeneration) {
    // A D2D list has seven limits, one per kind of link: X takes the first and QK the second, so
    // QK means 46 in this list, 45 in the Hygon one and 50 in the KV71 one.
    const std::string gen5 = "d2d_bw_limit_pcie_gen5 = 100,46,30,30,30,30,20\nd2h_bw_limit_pcie_gen5 = 23\n";
    const std::string hygon = "d2d_bw_limit_hygon = 100,45,20,20,20,20,15\nd2h_bw_limit_hygon = 22\n";
    const std::string kv71 = "d2d_bw_limit_kv71 = 100,50,25,25,25,25,18\n";
    const std::string d2h = "[10.0.0.1] D2H带宽测试失败，GPU 0 -> CPU 0 带宽 22.50 < ";
    struct Case {
        const char *name;
        bool kv71;
        const char *cpu;
        std::string config;
        Lines failed;
    };
    // In the KV71 case the link from GPU 0 to GPU 1 is expected under the label X and so is held
    // to 100, while 64.00 in the other direction passes. Its D2H figure passes as well, because
    // 22.50 is above the Hygon limit of 22.
    const Case cases[] = {
        {"PCIe generation 5",
         false,
         "Intel(R) Xeon(R)",
         gen5 + hygon + kv71,
         {d2h + "23", "[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:QK ]带宽 45.50 < 46"}},
        {"a Hygon CPU", false, "Hygon C86 7285 32-core Processor", gen5 + hygon + kv71, {}},
        {"KV71 takes the D2D list, the Hygon CPU the D2H threshold; labels doubled",
         true,
         "Hygon C86 7285 32-core Processor",
         gen5 + hygon + kv71,
         {"[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance: X ]带宽 45.50 < 100"}},
        {"generation 5 without a D2D list: the default one",
         false,
         "AMD EPYC 9654",
         "d2h_bw_limit_pcie_gen5 = 23\n",
         {d2h + "23", "[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:QK ]带宽 45.50 < 48"}},
        {"nothing configured: 48 and 25",
         false,
         "AMD EPYC 9654",
         "",
         {d2h + "25", "[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:QK ]带宽 45.50 < 48"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the topology file of an earlier case. Left in place, it would make the cases
        // after the KV71 one count as KV71 too.
        std::filesystem::remove_all(dir + "/" + A);
        if (c.kv71) write(A + "/topo/GPU0", "[GPU]\nVBIOS=1.16.6\nVENDER=0x7c5e\nDEVICE=0x0b12\n");
        global_var.cpu_mode = c.cpu;
        set_config("test_exec = qkbench\nto_limit = 300\n" + c.config);
        write("detailed_info", "");
        // The two low figures lie between the candidate limits: 22.50 is above 22 but below 23 and
        // 25, and 45.50 is above 45 but below 46 and 48. Which of them fail therefore reveals
        // which thresholds were used.
        script_host(A, table("     22.50    912.44     45.50", "     52.00     64.00    912.44"));

        P2P_Test test(run({A}));
        EXPECT_EQ(test.execute_test(), c.failed.empty());
        EXPECT_EQ(test.is_KV71(), c.kv71);
        EXPECT_EQ(failed_figures(), c.failed);
        const std::string verdict =
            c.failed.empty() ? "[10.0.0.1] p2p 测试: 正常 [PASS]\n" : "[10.0.0.1] p2p 测试: 异常 [FAIL]\n";
        // The test object ends with each pass of the loop, and the file is expected to hold this
        // run's verdict without those of earlier cases.
        EXPECT_EQ(file("result"), verdict);
    }
}

TEST_F(P2PTest, BadSettingsStopTheTestBeforeAnyLogin) {
    struct Case {
        std::string config;
        bool kv71;
        std::string error;
    };
    // A threshold list is checked when it is the one in use, so the bad KV71 list comes with a
    // KV71 topology file, while the short list of three values is reached through PCIe generation
    // 5.
    const Case cases[] = {
        {"test_exec = qkbench\n", false, "配置项p2p->to_limit未设置，测试无法进行"},
        {"test_exec = qkbench\nto_limit = 30s\n", false, "配置项p2p->to_limit的值30s不是整数，测试无法进行"},
        {"test_exec = qkbench\nto_limit = 300\nd2d_bw_limit_pcie_gen5 = 100,48,30\n", false,
         "配置项p2p->d2d_bw_limit_pcie_gen5的值100,48,30不是7个以逗号分隔的整数，测试无法进行"},
        {"test_exec = qkbench\nto_limit = 300\nd2d_bw_limit_kv71 = 100,40,25,25,25,25,x\n", true,
         "配置项p2p->d2d_bw_limit_kv71的值100,40,25,25,25,25,x不是7个以逗号分隔的整数，测试无法进行"},
        {"to_limit = 300\n", false, "配置项p2p->test_exec未设置，测试无法进行"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::filesystem::remove_all(dir + "/" + A);
        if (c.kv71) write(A + "/topo/GPU0", "[GPU]\nVENDER=0x7c5e\nDEVICE=0x0b12\n");
        set_config(c.config);
        P2P_Test test(run({A, B}));
        try {
            // Settings errors leave execute_test as an exception, unlike a failing host, which
            // makes it return false. Returning at all is the failure here.
            test.execute_test();
            ADD_FAILURE() << "no error";
        } catch (const Test_Error &e) {
            EXPECT_EQ(e.what(), c.error);
            // The exception carries the mark that its message has been logged already; the check
            // after the handler confirms that the log has it.
            EXPECT_TRUE(e.logged());
        }
        EXPECT_TRUE(logged("ERROR", c.error));
    }
    // The world outlives the loop, so this one check covers every case and both hosts.
    EXPECT_TRUE(world->logins().empty());
}

TEST_F(P2PTest, EveryHostRunsOnItsOwnAndGetsItsVerdict) {
    script_host(A, kHealthy);
    world->reply(kCheck, "1\r\n", B);  // no program
    script_host(C, "[ERROR] hipMemcpy failed on GPU 0: device unavailable\r\n1\r\n");
    world->fail_login(D, "connection refused");
    // The empty output is only a placeholder: the next line replaces the reply to kRun and keeps
    // the replies to the two commands before it.
    script_host(E, "");
    world->reply(kRun, ScriptedReply{"QkBench v1.4.2\r\n", false}, E);  // never returns
    // Only 47.90 misses its limit, the default 48 for QK, since no thresholds are configured in
    // this test.
    script_host(F, table("     52.31    912.44     47.90", "     51.98     64.22    912.45"));

    P2P_Test test(run({A, B, C, D, E, F}));
    EXPECT_FALSE(test.execute_test());

    EXPECT_EQ(commands(A), (Lines{kCheck, kTopo, kRun}));
    EXPECT_EQ(file(A), kMatrix + kHealthy);
    const std::string missing = "[10.0.0.2] 未找到可执行文件 qkbench！";
    // With the program not found, the host's file holds just the message, without a newline, and
    // neither the topology nor the benchmark command is sent.
    EXPECT_EQ(file(B), missing);
    EXPECT_EQ(commands(B), (Lines{kCheck}));
    const std::string broken = "[10.0.0.3] p2p测试失败，没有正常执行！";
    // For a failed run the file also records the command, ahead of the output, and the output's
    // last line break becomes a plain newline before the message. The file of a run that worked,
    // such as A's, has no command in it.
    EXPECT_EQ(file(C),
              kMatrix + kRun + "\r\n[ERROR] hipMemcpy failed on GPU 0: device unavailable\r\n1\n" + broken + "\n");
    // The login failed before there was anything to write, which is why the later analysis logs
    // this file as absent or unreadable.
    EXPECT_EQ(file(D), std::nullopt);
    EXPECT_EQ(commands(E), (Lines{kCheck, kTopo, kRun, "^C"}));  // the program is not left running
    const std::string slow = "[10.0.0.6] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:QK ]带宽 47.90 < 48";
    EXPECT_EQ(file(F),
              kMatrix + table("     52.31    912.44     47.90", "     51.98     64.22    912.45") + slow + "\n");

    for (const auto &[level, message] : std::vector<std::pair<std::string, std::string>>{
             {"ERROR", missing},
             {"INFO", "可修改配置文件advanced_config.ini中p2p->test_exec项，指定测试程序路径"},
             {"ERROR", "有节点运行p2p测试失败：" + missing + "。 请检查日志"},
             {"ERROR", broken},
             {"ERROR", "有节点运行p2p测试失败：" + broken + "。 请检查日志"},
             {"ERROR", "有节点运行p2p测试失败：connection refused。 请检查日志"},
             {"ERROR", "有节点运行p2p测试失败：节点在0秒内没有应答，命令已中断。 请检查日志"},
             {"ERROR", "[10.0.0.4] 分析p2p测试结果失败！日志文件" + dir + "/p2p/10.0.0.4不存在或无法读取"},
             {"ERROR", slow},
             {"WARNING", "[10.0.0.6] 有设备带宽不满足配置文件要求，请检查日志！"},
             {"INFO", "[10.0.0.1] p2p 测试: 正常 [PASS]"},
             {"ERROR", "[10.0.0.2] p2p 测试: 异常 [FAIL]"},
             {"INFO", "p2p测试日志路径：" + dir + "/p2p"},
         })
        EXPECT_TRUE(logged(level, message)) << message;
    // Every host gets one verdict, in the order of the host list, including the one that was never
    // reached.
    EXPECT_EQ(file("result"),
              "[10.0.0.1] p2p 测试: 正常 [PASS]\n[10.0.0.2] p2p 测试: 异常 [FAIL]\n"
              "[10.0.0.3] p2p 测试: 异常 [FAIL]\n[10.0.0.4] p2p 测试: 异常 [FAIL]\n"
              "[10.0.0.5] p2p 测试: 异常 [FAIL]\n[10.0.0.6] p2p 测试: 异常 [FAIL]\n");
    // Every session waits for its prompts as long as the configured limit.
    for (const auto &timeout : world->session_timeouts()) EXPECT_EQ(timeout, std::chrono::milliseconds(300000));
}

TEST_F(P2PTest, AProgramPathStaysOneShellWord) {
    set_config("test_exec = /opt/p2p tools/qkbench\nto_limit = 300\n");
    const std::string check = "command -v '/opt/p2p tools/qkbench' > /dev/null 2>&1; echo $?";
    // Only the path is quoted. The assignments before it must stay bare, or the shell would take
    // them for the command. Since replies are matched by the full text, a path sent in another
    // form would find no scripted answer.
    const std::string launch = "SHOW_LINK_TYPE=0 P2P_MODE=1 '/opt/p2p tools/qkbench' p2p 24M; echo $?";
    world->reply(check, "0\r\n");
    world->reply(kTopo, kMatrix);
    world->reply(launch, kHealthy);

    P2P_Test test(run({A}));
    EXPECT_TRUE(test.execute_test());
    EXPECT_EQ(commands(A), (Lines{check, kTopo, launch}));
}
