// The ping test over scripted nodes: pair order, commands, verdicts, result.txt and the skips.
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/config_fixture.h"
#include "../support/fake_ping.h"
#include "../support/scripted_session.h"
#include "base/file_io.h"
#include "testcase/ping.h"
#include "testcase/registry.h"

namespace {

// Checks Ping_Test against nodes that Fake_Ping answers through a scripted session world, so no
// packet is sent. SetUp writes a valid configuration and connects the two; a test then logs RDMA
// IP records if it needs RoCE addresses, scripts single pings that should fail, and runs. Outcomes
// are read from three places: the commands the world recorded, the log, and result.txt, whose
// absence is itself checked. The constant below is the reply to one clean ping, followed by the
// status line that "echo $?" prints.
const std::string kOk = std::string(Fake_Ping::CLEAN) + "\r\n0\r\n";

// Tests start from packet_size 1024 and iteration 5, and overwrite config.ini when they need
// something else.
class PingTest : public Config_Fixture {
  protected:
    void SetUp() override {
        Config_Fixture::SetUp();
        write("config.ini", "[ping]\npacket_size = 1024\niteration = 5\n");
        // The nodes run each source's pings as its shell would.
        ping.serve(*world);
    }
    Run_Context run(std::vector<std::string> hosts) {
        return Run_Context{logger, "alice", "pa55word", std::move(hosts), dir, dir + "/config.ini"};
    }
    // The commands sent to the host, without the login's own lines.
    std::vector<std::string> commands(const std::string &host) const {
        std::vector<std::string> out;
        for (const auto &line : world->lines(host))
            if (line.rfind("bind ", 0) != 0) out.push_back(line);
        return out;
    }
    // Empty when no report was written, which several tests rely on.
    std::optional<std::string> result() const { return read_file(dir + "/ping/result.txt"); }

    Fake_Ping ping;
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    // Initialised from world, so it must stay declared after it.
    ScopedSessionFactory use{world};
};

}  // namespace

// Three hosts give six ordered pairs but only three sessions, each source sending its two pings in
// one command.
TEST_F(PingTest, InfinibandPingsManagementAddressesOfEveryOrderedPair) {
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    // 0% loss printed, but the status says the ping failed.
    ping.answer("-I 10.0.0.3 -c 5 -s 1024 10.0.0.1", 1, Fake_Ping::CLEAN);

    Ping_Test test(run(hosts), "ib");
    EXPECT_FALSE(test.execute_test());

    // One session and one command per source host, which runs its pings side by side.
    EXPECT_EQ(world->logins().size(), 3u);
    for (const auto &host : hosts) EXPECT_EQ(commands(host).size(), 1u) << host;
    EXPECT_GE(ping.widest(), 2);
    // Built source by source, so the report must follow the pair order even though the pings run
    // at the same time.
    std::string expected;
    for (const auto &[s, d] : std::vector<std::pair<std::string, std::string>>{
             {"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}, {"10.0.0.2", "10.0.0.1"},
             {"10.0.0.2", "10.0.0.3"}, {"10.0.0.3", "10.0.0.1"}, {"10.0.0.3", "10.0.0.2"}}) {
        // Both kinds of block print 0% loss; the failing one differs only in its status line, 1
        // instead of 0, and that alone must make it FAIL.
        const bool bad = s == "10.0.0.3" && d == "10.0.0.1";
        expected += s + "到" + d + "的ping连通性测试结果：\n";
        expected += "ping -I " + s + " -c 5 -s 1024 " + d + " ; echo $?\r\n" +
                    "5 packets transmitted, 5 received, 0% packet loss, time 4005ms\r\n" + (bad ? "1" : "0") +
                    (bad ? " [FAIL]\n" : " [PASS]\n");
    }
    EXPECT_EQ(result(), expected);
    EXPECT_TRUE(logged("ERROR", "10.0.0.3到10.0.0.1的ping测试失败，请检查防火墙或网络链路！"));
    EXPECT_TRUE(logged("INFO", "10.0.0.3到10.0.0.1ping测试失败 [FAIL]"));
    EXPECT_TRUE(logged("INFO", "10.0.0.1到10.0.0.2ping测试通过 [PASS]"));
    EXPECT_TRUE(logged("INFO", "ping测试日志路径：" + dir + "/ping"));
}

// Two addresses on each side make four pings per ordered pair. One of the four loses packets; the
// other three must still appear in the report.
TEST_F(PingTest, RoceWalksDestinationAddressesMajorAndGoesOnAfterALoss) {
    logger.log(DEBUG, "[10.0.0.1] RDMA IP: 192.168.1.1, 192.168.2.1");
    logger.log(DEBUG, "[10.0.0.2] RDMA IP: 192.168.1.2, 192.168.2.2");
    // The opposite of the failed status in the InfiniBand test: here the status is 0 and only the
    // 33% loss makes the pair fail.
    ping.answer("192.168.1.2 -I 192.168.2.1 -s 1024 -c 5 -W 5", 0,
                "3 packets transmitted, 2 received, 33% packet loss, time 2003ms");

    Ping_Test test(run({"10.0.0.1", "10.0.0.2"}), "roce");
    EXPECT_FALSE(test.execute_test());

    ASSERT_EQ(commands("10.0.0.1").size(), 1u);
    EXPECT_TRUE(logged("ERROR", "192.168.2.1到192.168.1.2的ping测试失败，请检查防火墙或网络链路！"));
    EXPECT_TRUE(logged("DEBUG", "找到本机10.0.0.1的RoCE IP为['192.168.1.1', '192.168.2.1']"));
    EXPECT_TRUE(logged("DEBUG", "找到对端10.0.0.2的RoCE IP为['192.168.1.2', '192.168.2.2']"));
    EXPECT_TRUE(logged("INFO", "10.0.0.1到10.0.0.2ping测试失败 [FAIL]"));
    EXPECT_TRUE(logged("INFO", "10.0.0.2到10.0.0.1ping测试通过 [PASS]"));
    // The replies of a pair follow each other without a separator.
    const std::string first = "ping 192.168.1.2 -I 192.168.1.1 -s 1024 -c 5 -W 5; echo $?\r\n" + kOk.substr(0, kOk.size() - 2);
    // The last CR LF of the first reply is cut off, so the status 0 is followed directly by the
    // next "ping".
    EXPECT_NE(result()->find("10.0.0.1到10.0.0.2的ping连通性测试结果：\n" + first + "ping 192.168.1.2 -I 192.168.2.1"),
              std::string::npos);
    // Destination address major, source address minor.
    const std::string block = result()->substr(0, result()->find("10.0.0.2到10.0.0.1"));
    // Each search starts where the previous command was found, which checks order as well as
    // presence. Once one is missing, the position is npos and the later searches fail too.
    std::size_t at = 0;
    for (const char *command : {"ping 192.168.1.2 -I 192.168.1.1 ", "ping 192.168.1.2 -I 192.168.2.1 ",
                                "ping 192.168.2.2 -I 192.168.1.1 ", "ping 192.168.2.2 -I 192.168.2.1 "}) {
        at = block.find(command, at);
        EXPECT_NE(at, std::string::npos) << command;
    }
}

TEST_F(PingTest, MessagesFollowThePairOrderAndALostSourceEndsTheTestAtItsTurn) {
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    write("config.ini", "[ping]\npacket_size = 1024\niteration = 5\nparallel_pings = 2\n");
    {
        Ping_Test test(run(hosts), "ib");
        EXPECT_TRUE(test.execute_test());
    }
    std::string order;  // the verdict lines as logged
    const std::string log = log_text();
    for (std::size_t at = log.find("ping测试通过 [PASS]"); at != std::string::npos;
         at = log.find("ping测试通过 [PASS]", at + 1))
        order += log.substr(log.rfind(" - ", at) + 3, at - log.rfind(" - ", at) - 3) + " ";
    EXPECT_EQ(order,
              "10.0.0.1到10.0.0.2 10.0.0.1到10.0.0.3 10.0.0.1到10.0.0.4 10.0.0.2到10.0.0.1 10.0.0.2到10.0.0.3 "
              "10.0.0.2到10.0.0.4 10.0.0.3到10.0.0.1 10.0.0.3到10.0.0.2 10.0.0.3到10.0.0.4 10.0.0.4到10.0.0.1 "
              "10.0.0.4到10.0.0.2 10.0.0.4到10.0.0.3 ");
    EXPECT_LE(ping.widest(), 2 * 4);  // two pings per source host, four sources

    // A source host that cannot be reached ends the test when its first pair comes: the pairs
    // before it are logged, none after it, and no report is written.
    std::filesystem::remove_all(dir + "/ping");
    // The earlier report was removed above, so a result.txt after this run could only come from
    // it.
    world->fail_login("10.0.0.2", "connection refused");
    // Marks the end of the first run's log, so the checks below see only the second run.
    const auto before = log_text().size();
    Ping_Test test(run(hosts), "ib");
    EXPECT_ANY_THROW(test.execute_test());
    const std::string tail = log_text().substr(before);
    EXPECT_NE(tail.find("10.0.0.1到10.0.0.4ping测试通过 [PASS]"), std::string::npos);
    EXPECT_NE(tail.find("开始测试 10.0.0.2到10.0.0.1的ping连通性"), std::string::npos);
    EXPECT_EQ(tail.find("10.0.0.2到10.0.0.1ping测试"), std::string::npos);
    EXPECT_EQ(tail.find("10.0.0.3到"), std::string::npos);
    EXPECT_FALSE(result());
}

TEST_F(PingTest, MissingRecordOfTheDestinationEndsTheTestWithoutAReport) {
    logger.log(DEBUG, "[10.0.0.1] RDMA IP: 192.168.1.1");
    Ping_Test test(run({"10.0.0.1", "10.0.0.2"}), "");  // no network type: handled as RoCE
    const std::string text = "未找到 10.0.0.2 的RoCE IP！请检查" + dir +
                             "/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。";
    // Caught by hand instead of with EXPECT_THROW, because both the text and the logged() mark are
    // checked. The mark says the error is already in the log.
    try {
        test.execute_test();
        FAIL() << "the test should end with the missing record";
    } catch (const Test_Error &e) {
        EXPECT_EQ(e.what(), text);
        EXPECT_TRUE(e.logged());
    }
    // The source's addresses are looked up and logged before the destination's are found missing.
    EXPECT_TRUE(logged("DEBUG", "找到本机10.0.0.1的RoCE IP为['192.168.1.1']"));
    EXPECT_TRUE(logged("ERROR", text));
    EXPECT_FALSE(result());
}

// Two reasons to skip, a single host and running in docker. Both return true, but unlike the
// ib_write skips they leave no result.txt.
TEST_F(PingTest, SkipsWithoutAReport) {
    const bool saved = global_var.in_docker;
    for (bool docker : {false, true}) {
        global_var.in_docker = docker;
        // The docker round uses two hosts, so the host count cannot be what causes that skip.
        Ping_Test test(run(docker ? std::vector<std::string>{"10.0.0.1", "10.0.0.2"} : std::vector<std::string>{"10.0.0.1"}),
                       "ib");
        EXPECT_TRUE(test.execute_test());
    }
    global_var.in_docker = saved;
    EXPECT_TRUE(logged("INFO", "测试节点数小于2，无需测试"));
    EXPECT_TRUE(logged("INFO", "docker内不检查网络相关配置"));
    EXPECT_TRUE(world->logins().empty());
    EXPECT_FALSE(result());
}

// The values go into a shell line, where "1024;reboot" would run a second command. The second
// configuration leaves iteration out, and a missing value is refused like a malformed one.
TEST_F(PingTest, SettingsThatAreNotCountsAreNeverSent) {
    for (const char *config : {"[ping]\npacket_size = 1024;reboot\niteration = 5\n", "[ping]\npacket_size = 1024\n"}) {
        write("config.ini", config);
        Ping_Test test(run({"10.0.0.1", "10.0.0.2"}), "ib");
        EXPECT_THROW(test.execute_test(), Test_Error);
    }
    EXPECT_TRUE(logged("ERROR", "配置项ping->packet_size的值1024;reboot不是整数，测试无法进行"));
    EXPECT_TRUE(logged("ERROR", "配置项ping->iteration未设置，测试无法进行"));
    EXPECT_TRUE(world->logins().empty());
}

// The missing record makes the test throw; run_tests must turn that into false and still log the
// closing line.
TEST_F(PingTest, RunTestsFramesTheTestAndLogsAnEscapingErrorOnce) {
    logger.log(DEBUG, "[10.0.0.1] RDMA IP: 192.168.1.1");
    EXPECT_FALSE(run_tests(run({"10.0.0.1", "10.0.0.2"}), "ping", "roce"));
    const std::string log = log_text();
    const auto head = log.find("ping测试开始"), error = log.find("未找到 10.0.0.2 的RoCE IP"),
               tail = log.find("ping测试结束");
    // Both positions must exist before they are compared: npos is the largest value, so a missing
    // closing line would pass the "error before tail" check.
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(tail, std::string::npos);
    EXPECT_LT(head, error);
    EXPECT_LT(error, tail);
    // The test logs the error before throwing it, so run_tests must not write it a second time.
    EXPECT_EQ(log.find("未找到 10.0.0.2 的RoCE IP", error + 1), std::string::npos);  // logged once

    EXPECT_THROW(create_test_instance("Nope_Test", run({"10.0.0.1"}), ""), Test_Error);
    // The throw is already proven above; this second call only reads the message.
    try {
        create_test_instance("Nope_Test", run({"10.0.0.1"}), "");
    } catch (const Test_Error &e) {
        EXPECT_STREQ(e.what(), "Nope_Test是不支持的测试！请重试");
    }
}
