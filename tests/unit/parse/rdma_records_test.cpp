// The RDMA records of the detailed log and the ping reply rule, on captured text.
#include <gtest/gtest.h>

#include "../support/realworld.h"

#include "parse/ping.h"
#include "parse/rdma_records.h"

namespace {

const char *const kLog =
    "\r2026-12-15 10:00:00 - DEBUG    - [10.0.0.1] RDMA bandwidth:200\n"
    "\r2026-12-15 10:00:00 - DEBUG    - [10.0.0.1] RDMA IP: 192.168.1.1, 192.168.2.1\n"
    "\r2026-12-15 10:00:00 - INFO     - [10.0.0.1] RDMA Active device: mlx5_0, mlx5_1\n"
    "\r2026-12-15 10:00:01 - DEBUG    - [10.0.0.12] RDMA bandwidth:400\n"
    "\r2026-12-15 10:00:01 - DEBUG    - [10.0.0.12] RDMA IP: 192.168.1.12\n"
    "\r2026-12-15 10:00:09 - DEBUG    - [10.0.0.1] RDMA IP: 172.16.0.1\n";

}  // namespace

TEST(RdmaRecords, FirstLineOfTheHostDecides) {
    // The value is split at the commas and the blank after each is dropped, so the names compare
    // equal without trimming.
    EXPECT_EQ(find_host_record(kLog, "10.0.0.1", "RDMA IP"), (std::vector<std::string>{"192.168.1.1", "192.168.2.1"}));
    EXPECT_EQ(find_host_record(kLog, "10.0.0.1", "RDMA Active device"),
              (std::vector<std::string>{"mlx5_0", "mlx5_1"}));
    // "[10.0.0.1]" does not match the record of 10.0.0.12.
    EXPECT_EQ(find_host_record(kLog, "10.0.0.12", "RDMA IP"), (std::vector<std::string>{"192.168.1.12"}));
    EXPECT_FALSE(find_host_record(kLog, "10.0.0.2", "RDMA IP"));
    // The host is in the log but has no record of this kind. The answer is empty, not the device
    // list of 10.0.0.1.
    EXPECT_FALSE(find_host_record(kLog, "10.0.0.12", "RDMA Active device"));
}

TEST(RdmaRecords, AllHostsInOneReadingAgreeWithOneByOne) {
    const std::vector<std::string> hosts = {"10.0.0.12", "10.0.0.2", "10.0.0.1", "10.0.0.12"};
    const auto found = find_host_records(kLog, hosts, "RDMA IP");
    ASSERT_EQ(found.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(hosts[i]);
        EXPECT_EQ(found[i], find_host_record(kLog, hosts[i], "RDMA IP"));
    }
    // A record behind another bracketed word on its line.
    EXPECT_EQ(find_host_records("[x] [10.0.0.3] RDMA IP: 192.168.1.3\n", {"10.0.0.3"}, "RDMA IP")[0],
              (std::vector<std::string>{"192.168.1.3"}));
}

TEST(RdmaRecords, Rates) {
    EXPECT_EQ(find_host_rate(kLog, "10.0.0.1"), "200");
    EXPECT_EQ(find_host_rate(kLog, "10.0.0.12"), "400");
    EXPECT_FALSE(find_host_rate(kLog, "10.0.0.3"));
    // Rates stay text and come in log order, one for each bandwidth record.
    EXPECT_EQ(all_rate_records(kLog), (std::vector<std::string>{"200", "400"}));
}

// Both signs are needed: a last line of 0 and a loss of exactly 0%. The second case has no loss
// but status 1, and the third has status 0 but 33% loss; both fail.
TEST(PingReply, ExitStatusAndNoLoss) {
    const struct {
        const char *reply;
        bool passed;
    } cases[] = {
        {"ping 10.0.0.2\r\n5 packets transmitted, 5 received, 0% packet loss, time 4005ms\r\n0", true},
        {"ping 10.0.0.2\r\n5 packets transmitted, 5 received, 0% packet loss, time 4005ms\r\n1", false},
        {"ping 10.0.0.2\r\n3 packets transmitted, 2 received, 33% packet loss, time 2003ms\r\n0", false},
        // "10%"/"50%" hold the text "0% packet loss": the figure is read whole.
        {"ping 10.0.0.2\r\n10 packets transmitted, 9 received, 10% packet loss, time 9012ms\r\n0", false},
        {"ping 10.0.0.2\r\n5 packets transmitted, 0 received, 100% packet loss, time 4080ms\r\n1", false},
        {"ping 10.0.0.2\r\n5 packets transmitted, 5 received, 0% packet loss, time 4005ms", false},  // no status
        {"ping 10.0.0.2\r\nping: connect: Network is unreachable\r\n2", false},
    };
    for (const auto &c : cases) EXPECT_EQ(ping_reply_passed(c.reply), c.passed) << c.reply;
}

TEST(PingReply, RealCaptures) {
    // Each capture followed by the status ping leaves for "; echo $?": 0 when a reply came back.
    const struct {
        int sample;
        const char *status;
        bool passed;
    } cases[] = {
        {1, "0", true},  {2, "0", false},  // 20% loss
        {3, "0", true},  {4, "0", false},  // 87.5% loss
        {5, "0", true},                    // older iputils: icmp_req
        {6, "1", false},                   // unreachable, quoted with "> "
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        // The status goes on a line of its own after the capture, as echo would print it. Samples
        // 2 and 4 end in status 0 and still fail, because ping reports success after a single
        // answer and the loss figure has to decide.
        const std::string reply =
            node_reply("ping 10.0.0.2 -I 10.0.0.1 -s 64 -c 5 -W 5; echo $?", "", realworld_capture("ping", c.sample)) +
            "\r\n" + c.status;
        EXPECT_EQ(ping_reply_passed(reply), c.passed);
    }
}
