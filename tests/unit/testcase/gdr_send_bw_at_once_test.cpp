// The GPU-direct send test's pairs of a round at once, over counted scripted sessions: overlap,
// an odd ring's last pair kept apart from host 0's first, the log in pair order, the
// parallel_pairs setting, and a failure among pairs that run side by side.
#include <gtest/gtest.h>

#include <sstream>

#include "../support/config_fixture.h"
#include "../support/overlap_sessions.h"
#include "base/file_io.h"
#include "testcase/gdr_send_bw.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kCheck = "command -v ib_send_bw > /dev/null 2>&1; echo $?";
const std::string kServer = "ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 &";
const std::string kKill = "kill %1 > /dev/null 2>&1";
const std::string kResult =
    " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n"
    " 8000000    100            23414.56           23405.20             0.003068\r\n";

Lines ring(std::size_t count) {
    Lines hosts;
    for (std::size_t i = 0; i < count; ++i) hosts.push_back("10.0.1." + std::to_string(i + 1));
    return hosts;
}

bool is_client(const std::string &, const std::string &line) {
    return line.rfind("ib_send_bw -d ", 0) == 0 && line.back() != '&';
}

class GdrSendBwAtOnceTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", "[base]\nuser_name = alice\n");
        set_config("");
        for (const auto &host : ring(6)) {
            logger.log(INFO, "[" + host + "] RDMA Active device: mlx5_0");
            logger.log(DEBUG, "[" + host + "] RDMA bandwidth:200");
        }
    }
    // Healthy nodes: the tool is there, servers wait, clients print a result row.
    static std::shared_ptr<ScriptedWorld> healthy_world() {
        auto world = std::make_shared<ScriptedWorld>();
        for (const auto &host : ring(6))
            world->reply("ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 " + host, kResult);
        world->reply(kCheck, "0\r\n");
        world->reply(kServer, "* Waiting for client to connect... *\r\n");
        return world;
    }
    void set_config(const std::string &keys) {
        write("advanced_config.ini", "[gdr_send_bw]\ntest_exec = ib_send_bw\n" + keys);
    }
    bool run(const Lines &hosts) {
        GDR_Send_BW_Test test(Run_Context{logger, "alice", "pa55word", hosts, dir, dir + "/config.ini"});
        return test.execute_test();
    }
    // The rounds and each pair's first and last line (or its missing tool), as logged from
    // offset `since` of the log on.
    Lines pair_marks(std::size_t since = 0) const {
        Lines marks;
        std::istringstream in(log_text().substr(since));
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" - ", line.find(" - ") + 3);
            const std::string message = at == std::string::npos ? "" : line.substr(at + 3);
            if (message.rfind("开始", 0) == 0 || message.find("测试完成") != std::string::npos ||
                message.find("上未找到") != std::string::npos)
                marks.push_back(message);
        }
        return marks;
    }
    static Lines expected_marks(const Lines &hosts) {
        Lines marks;
        for (std::size_t first : {0, 1}) {
            marks.push_back("开始 Round " + std::to_string(first + 1) + " GDR ib_send_bw 测试...");
            for (std::size_t i = first; i < hosts.size(); i += 2) {
                const std::string pair = hosts[i] + " 与 " + hosts[(i + 1) % hosts.size()];
                marks.push_back("开始测试 " + pair + " 之间的RDMA带宽...");
                marks.push_back(pair + " 之间的RDMA带宽测试完成");
            }
        }
        return marks;
    }
    std::optional<std::string> output(const std::string &name) const { return read_file(dir + "/gdr_send_bw/" + name); }

    std::shared_ptr<ScriptedWorld> world = healthy_world();
    std::shared_ptr<Overlap_Meter> meter = std::make_shared<Overlap_Meter>();
    Scoped_Overlap_Sessions use{world, meter};
};

}  // namespace

TEST_F(GdrSendBwAtOnceTest, PairsOfARoundRunAtOnceAndLogAsOneAfterTheOther) {
    // With an odd count the last pair (last host, host 0) shares host 0 with the first: only the
    // first two pairs of each round can meet.
    for (const std::size_t count : {4u, 5u}) {
        SCOPED_TRACE(count);
        const Lines hosts = ring(count);
        auto local_meter = std::make_shared<Overlap_Meter>();
        Scoped_Overlap_Sessions scope(healthy_world(), local_meter);
        const std::string zero = hosts[0];
        local_meter->meet(
            [&](const std::string &host, const std::string &line) {
                return is_client(host, line) && (count % 2 == 0 || host != zero);
            },
            2);
        // The first pair ends only after the second: its lines must still come first.
        local_meter->after_closed(
            [&](const std::string &host, const std::string &line) { return host == zero && line == kKill; }, hosts[3]);
        const auto since = log_text().size();

        EXPECT_TRUE(run(hosts));

        EXPECT_EQ(local_meter->missed(), 0u);
        EXPECT_EQ(local_meter->most_open(), 4u);  // two pairs of two sessions
        for (const auto &host : hosts) EXPECT_EQ(local_meter->most_open_on(host), 1u) << host;
        EXPECT_EQ(pair_marks(since), expected_marks(hosts));
        for (const auto &host : hosts) EXPECT_NE(output(host).value_or("").find(" Done\n"), std::string::npos) << host;
        EXPECT_EQ(output("result"), "gdr_send_bw 测试: 正常 [PASS]\n");
        std::filesystem::remove_all(dir + "/gdr_send_bw");
    }
}

TEST_F(GdrSendBwAtOnceTest, ParallelPairsBoundsThePairsAtOnce) {
    const Lines hosts = ring(6);  // three pairs in each round
    struct Case {
        const char *setting;
        std::size_t meeting;  // round 1's first pairs whose clients meet
        std::size_t most_open;
        std::optional<std::string> warning;  // the test ends through its catch-all
    };
    const Case cases[] = {
        {"parallel_pairs = 1\n", 0, 2, std::nullopt},
        {"parallel_pairs = 2\n", 2, 4, std::nullopt},
        {"parallel_pairs = 99999999999999999999999\n", 3, 6, std::nullopt},
        {"parallel_pairs =\n", 3, 6, std::nullopt},
        {"parallel_pairs = all\n", 0, 0, "配置项gdr_send_bw->parallel_pairs的值all不是整数，测试无法进行"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        auto local_meter = std::make_shared<Overlap_Meter>();
        Scoped_Overlap_Sessions scope(healthy_world(), local_meter);
        if (c.meeting > 0)
            local_meter->meet(
                [&](const std::string &host, const std::string &line) {
                    for (std::size_t k = 0; k < c.meeting; ++k)
                        if (host == hosts[2 * k + 1] && is_client(host, line)) return true;
                    return false;
                },
                c.meeting);
        set_config(c.setting);
        const auto since = log_text().size();

        EXPECT_EQ(run(hosts), !c.warning);

        EXPECT_EQ(local_meter->missed(), 0u);
        EXPECT_EQ(local_meter->most_open(), c.most_open);
        if (c.warning) {
            EXPECT_NE(log_text().find("WARNING  - " + *c.warning + "\n", since), std::string::npos);
        } else {
            EXPECT_EQ(pair_marks(since), expected_marks(hosts));
        }
    }
}

TEST_F(GdrSendBwAtOnceTest, AFailureLetsThePairsBesideItFinishAndTheFirstInPairOrderEndsTheTest) {
    // Round 1: 0>1 fails last, 2>3 fails first, 4>5 is still sending when 2>3 fails.
    const Lines hosts = ring(6);
    world->reply(kCheck, "1\r\n", hosts[0]);
    world->reply(kCheck, "1\r\n", hosts[3]);
    meter->after_closed(
        [&](const std::string &host, const std::string &line) { return host == hosts[0] && line == kCheck; }, hosts[3]);
    meter->after_closed(
        [&](const std::string &host, const std::string &line) { return host == hosts[5] && is_client(host, line); },
        hosts[3]);

    EXPECT_FALSE(run(hosts));

    EXPECT_EQ(meter->missed(), 0u);
    const std::string first = hosts[0] + " 或 " + hosts[1] + " 上未找到 ib_send_bw";
    const std::string second = hosts[2] + " 或 " + hosts[3] + " 上未找到 ib_send_bw";
    // Every pair's lines in pair order, then the catch-all's warning of the first; no round 2.
    const auto start = [&](std::size_t i) {
        return "开始测试 " + hosts[i] + " 与 " + hosts[i + 1] + " 之间的RDMA带宽...";
    };
    EXPECT_EQ(pair_marks(), (Lines{"开始 Round 1 GDR ib_send_bw 测试...", start(0), first, start(2), second, start(4),
                                   hosts[4] + " 与 " + hosts[5] + " 之间的RDMA带宽测试完成", first}));
    EXPECT_TRUE(logged("WARNING", first));
    EXPECT_FALSE(logged("WARNING", second));
    EXPECT_TRUE(logged("INFO", "GDR Send BW测试异常结束，请检查日志！"));
    EXPECT_EQ(output(hosts[0]), first);
    EXPECT_EQ(output(hosts[2]), second);
    EXPECT_NE(output(hosts[4]).value_or("").find(" Done\n"), std::string::npos);
    for (const auto &host : {hosts[1], hosts[3], hosts[5]}) EXPECT_FALSE(output(host)) << host;
    EXPECT_FALSE(output("result"));
}
