// The kernel-log watch: the link-flap reading of a collected log, and the three per-host
// operations over scripted hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../support/realworld.h"
#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "base/file_io.h"
#include "base/reply.h"
#include "parse/dmesg_analysis.h"
#include "executor/multi_executor.h"

namespace {

std::string repeat(const std::string &line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// The arguments are ups first, then downs, but the text holds all downs before all ups. That is
// enough because the analysis is checked by totals and by the order in which interfaces first
// appear, not by alternation.
std::string flaps(const std::string &ifname, int ups, int downs) {
    return repeat("[Mon Dec 15 11:00:00 2026] mlx5_core 0000:17:00.0 " + ifname + ": Link down\r\n", downs) +
           repeat("[Mon Dec 15 11:00:01 2026] mlx5_core 0000:17:00.0 " + ifname + ": Link up\r\n", ups);
}

// A kernel-log capture as the collection stores it: the whole output of its reply.
std::string collected(int sample) {
    return reply_whole_output(node_reply("dmesg -T | tail -n +1", "", realworld_capture("dmesg", sample)));
}

const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2"};

// Each operation gets an executor of its own, so mark, collect and analyse can pass data on only
// through the files under the log directory, as separate program runs would.
Multi_Executor executor(TempLog &log, const std::string &command) {
    return Multi_Executor(command, Run_Context{log.logger, "alice", "pa55word", kHosts, log.dir.string(), ""});
}

// One path serves two contents in turn: the mark stores a line count here, and the collection
// reads that count and then overwrites it with the log text.
std::string dmesg_file(TempLog &log, const std::string &host) {
    return (log.dir / "dmesg" / host).string();
}

}  // namespace

TEST(DmesgAnalysis, CountsLinkEventsPerInterface) {
    struct Case {
        const char *name;
        std::string log;
        // The order is part of the expectation, because results are compared by index. An
        // interface enters the list through an up event, which is why nine downs alone give
        // nothing. The name is then matched as a substring: veth0 contains eth0, so eth0 collects
        // 3 + 3 = 6 while veth0 keeps 3.
        std::vector<Link_Events> expected;
    };
    const std::vector<Case> cases = {
        {"five of each pass", flaps("ens1f0", 5, 5), {{"ens1f0", 5, 5}}},
        {"six ups fail", flaps("ens1f0", 6, 1), {{"ens1f0", 6, 1}}},
        {"six downs fail", flaps("ens1f0", 1, 6), {{"ens1f0", 1, 6}}},
        {"only down is never examined", flaps("ens1f1", 0, 9), {}},
        {"longer name counts for the shorter one",
         flaps("veth0", 3, 3) + flaps("eth0", 3, 3),
         {{"veth0", 3, 3}, {"eth0", 6, 6}}},
        {"order of first appearance, repeats once",
         flaps("ib1", 1, 0) + flaps("ib0", 1, 0) + flaps("ib1", 1, 0),
         {{"ib1", 2, 0}, {"ib0", 1, 0}}},
        {"nothing", "[Mon Dec 15 11:00:00 2026] usb 1-1: new device\r\n", {}},
        // Broadcom's wording, and InfiniBand ports (named "{device} port {n}"), under the same threshold.
        {"bnxt_en flaps",
         repeat("bnxt_en 0000:18:00.0 ens2f0np0: NIC Link is Down\r\n"
                "bnxt_en 0000:18:00.0 ens2f0np0: NIC Link is Up, 100000 Mbps full duplex, Flow control: none\r\n",
                6),
         {{"ens2f0np0", 6, 6}}},
        {"InfiniBand port flaps",
         repeat("mlx5_core 0000:53:00.0 mlx5_3: Port: 1 Link DOWN\r\nmlx5_core 0000:53:00.0 mlx5_3: Port: 1 Link ACTIVE\r\n", 6) +
             "mlx5_core 0000:54:00.0 mlx5_4: Port: 2 Link ACTIVE\r\n",
         {{"mlx5_3 port 1", 6, 6}, {"mlx5_4 port 2", 1, 0}}},
        // Real captures, as `dmesg -T | tail -n +N` leaves them in the host's file.
        {"dmesg/1: an mlx5 RoCE port and its IB port, bond lines not counted", collected(1),
         {{"enp83s0f0np0", 2, 3}, {"mlx5_3 port 1", 2, 2}}},
        {"dmesg/2: bnxt_en, both ports down once and up once", collected(2),
         {{"ens2f0np0", 1, 1}, {"ens2f1np1", 1, 1}}},
        {"dmesg/3: an mlx5 VF comes up", collected(3), {{"enP53091s1np0", 1, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = analyse_link_events(c.log);
        // Has to be fatal, since the loop below indexes expected by the size of found.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, c.expected[i].name);
            EXPECT_EQ(found[i].up, c.expected[i].up);
            EXPECT_EQ(found[i].down, c.expected[i].down);
        }
    }
    // The limit applies to each direction by itself: five ups and five downs, ten events in all,
    // still pass, while six of one kind are enough without any of the other.
    EXPECT_FALSE(Link_Events({"x", 5, 5}).flapping());
    EXPECT_TRUE(Link_Events({"x", 6, 0}).flapping());
    EXPECT_TRUE(Link_Events({"x", 0, 6}).flapping());
}

TEST(DmesgOperations, MarkCollectAndAnalyse) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("dmesg | wc -l", "1200\r\n", "10.0.0.1");
    world->reply("dmesg | wc -l", "7\r\n", "10.0.0.2");
    world->reply("dmesg -T | tail -n +1201", flaps("ens1f0", 6, 6) + flaps("ens1f1", 1, 1), "10.0.0.1");
    world->reply("dmesg -T | tail -n +8", flaps("ens1f0", 5, 5), "10.0.0.2");
    ScopedSessionFactory use(world);

    EXPECT_TRUE(executor(log, "dmesg_prepare").run());
    // The stored count is the bare number without the CR LF of the reply, since the next step has
    // to read it as an integer.
    EXPECT_EQ(read_file(dmesg_file(log, "10.0.0.1")), "1200");
    EXPECT_EQ(read_file(dmesg_file(log, "10.0.0.2")), "7");
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] _prepare_collect_dmesg执行：['dmesg | wc -l']"));

    EXPECT_TRUE(executor(log, "dmesg_collect").run());
    EXPECT_EQ(read_file(dmesg_file(log, "10.0.0.1")), flaps("ens1f0", 6, 6) + flaps("ens1f1", 1, 1));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.2] _collect_dmesg执行：['dmesg -T | tail -n +8']"));

    // One flapping interface fails the whole run: ens1f0 on the first host has six events each
    // way. ens1f1 with one each and the second host with five each stay within the limit.
    EXPECT_FALSE(executor(log, "analyse_dmesg").run());
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 检查网卡updow： ens1f0"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.0.1] 检查网卡updow： ens1f1"));
    EXPECT_TRUE(log.has("ERROR", "[10.0.0.1] ens1f0连接异常，请检查"));
    EXPECT_FALSE(log.has("ERROR", "[10.0.0.1] ens1f1连接异常，请检查"));
    EXPECT_FALSE(log.has("ERROR", "[10.0.0.2] ens1f0连接异常，请检查"));
    EXPECT_EQ(log.text().find("pa55word"), std::string::npos);
}

TEST(DmesgOperations, FailuresAreLoggedPerHost) {
    struct Case {
        const char *name;
        const char *command;
        // Runs after the common preparation below, so a case states only what goes wrong on the
        // second host. Two cases need no action, because the file missing there is already the
        // failure.
        std::function<void(ScriptedWorld &, TempLog &)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"login fails at the mark", "dmesg_prepare",
         [](ScriptedWorld &w, TempLog &) { w.fail_login("10.0.0.2", "password refused"); },
         "[10.0.0.2] _prepare_collect_dmesg执行失败！错误为：password refused"},
        {"no count file", "dmesg_collect", [](ScriptedWorld &, TempLog &) {},
         "[10.0.0.2] _collect_dmesg执行失败！错误为：cannot read "},
        {"count is not a number", "dmesg_collect",
         [](ScriptedWorld &, TempLog &l) {
             std::filesystem::create_directories(l.dir / "dmesg");
             write_file(dmesg_file(l, "10.0.0.2"), "wc: oops");
         },
         "[10.0.0.2] _collect_dmesg执行失败！错误为：not a line count: 'wc: oops'"},
        {"no file to analyse", "analyse_dmesg", [](ScriptedWorld &, TempLog &) {}, "[10.0.0.2] dmesg文件不存在"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        auto world = std::make_shared<ScriptedWorld>();
        world->reply("dmesg | wc -l", "3\r\n");
        world->reply("dmesg -T | tail -n +4", "[Mon Dec 15 11:00:00 2026] ok\r\n");
        std::filesystem::create_directories(log.dir / "dmesg");
        // Only the first host gets a file. Its content suits every operation: as a count it leads
        // to the scripted offset 4, and as a log to be analysed it contains no link event.
        write_file(dmesg_file(log, "10.0.0.1"), "3");
        c.setup(*world, log);
        ScopedSessionFactory use(world);

        EXPECT_FALSE(executor(log, c.command).run());
        // Searches the raw text because a case may give just the beginning of a message, as
        // "cannot read " does.
        EXPECT_NE(log.text().find(" - ERROR    - " + c.error), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find(" - ERROR    - [10.0.0.1]"), std::string::npos);  // the other host passes
    }
}
