// The pings of one source host as one command: run under /bin/sh against a fake ping, read back
// into one reply per ping in job order, as if each had been typed alone.
#include "parse/ping_batch.h"

#include <gtest/gtest.h>

#include "../support/fake_ping.h"
#include "parse/ping.h"

namespace {

const Ping_Options kRdma{Ping_Form::rdma, "1024", "5"};
const Ping_Options kManagement{Ping_Form::management, "1024", "5"};

std::vector<Ping_Job> rdma_jobs() {
    std::vector<Ping_Job> jobs;
    for (const char *to : {"192.168.1.2", "192.168.2.2", "192.168.1.3", "192.168.2.3"})
        for (const char *from : {"192.168.1.1", "192.168.2.1"}) jobs.push_back({from, to});
    return jobs;
}

}  // namespace

TEST(PingBatch, EveryJobAnswersInJobOrderAsIfTypedAlone) {
    Fake_Ping ping;
    ping.answer("192.168.1.3 -I 192.168.2.1 -s 1024 -c 5 -W 5", 0,
                "3 packets transmitted, 2 received, 33% packet loss, time 2003ms");
    ping.answer("192.168.2.3 -I 192.168.1.1 -s 1024 -c 5 -W 5", 1,
                "5 packets transmitted, 0 received, 100% packet loss, time 4093ms");
    const auto jobs = rdma_jobs();
    // The reader gets the same options and jobs as the command, because each reply opens with the
    // command line that its job would have had alone. The 3 caps the pings running at once.
    const auto replies = read_ping_batch(ping.run(ping_batch_command(kRdma, jobs, 3)), kRdma, jobs);
    ASSERT_EQ(replies.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string command = ping_command(kRdma, jobs[i]);
        EXPECT_EQ(command, "ping " + jobs[i].destination + " -I " + jobs[i].source + " -s 1024 -c 5 -W 5; echo $?");
        std::string expected = command + "\r\n" + Fake_Ping::CLEAN + "\r\n0";
        if (i == 5) expected = command + "\r\n3 packets transmitted, 2 received, 33% packet loss, time 2003ms\r\n0";
        if (i == 6) expected = command + "\r\n5 packets transmitted, 0 received, 100% packet loss, time 4093ms\r\n1";
        EXPECT_EQ(replies[i], expected);
        // Job 5 ends with status 0 and still fails: the lost packet decides, so the status alone
        // is not enough for a pass.
        EXPECT_EQ(ping_reply_passed(replies[i]), i != 5 && i != 6);
    }
    EXPECT_LE(ping.widest(), 3);
    EXPECT_GE(ping.widest(), 2);  // side by side, not one after the other
    EXPECT_FALSE(ping.left_files());
}

TEST(PingBatch, ManagementPingsKeepTheirCommandForm) {
    Fake_Ping ping;
    const std::vector<Ping_Job> jobs = {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}};
    const auto replies = read_ping_batch(ping.run(ping_batch_command(kManagement, jobs, 64)), kManagement, jobs);
    EXPECT_EQ(replies.at(1),
              "ping -I 10.0.0.1 -c 5 -s 1024 10.0.0.3 ; echo $?\r\n" + std::string(Fake_Ping::CLEAN) + "\r\n0");
}

TEST(PingBatch, AJobWithoutAnAnswerFails) {
    // An interrupted batch: the echo of the command and the first answer only; a repeated or
    // unknown number is not an answer either.
    const auto jobs = rdma_jobs();
    // An answer is a line with =qk-ping= and the job number, then the ping's text and its status.
    // The second block for 0 must not replace the first, and 99 lies outside the job numbers 0 to
    // 7.
    const std::string reply = ping_batch_command(kRdma, jobs, 64) + "\r\n=qk-ping= 0\r\n" + Fake_Ping::CLEAN +
                              "\r\n0\r\n=qk-ping= 0\r\nsomething else\r\n=qk-ping= 99\r\n0\r\n^C";
    const auto replies = read_ping_batch(reply, kRdma, jobs);
    EXPECT_TRUE(ping_reply_passed(replies[0]));
    EXPECT_EQ(replies[0], ping_command(kRdma, jobs[0]) + "\r\n" + Fake_Ping::CLEAN + "\r\n0");
    for (std::size_t i = 1; i < jobs.size(); ++i) {
        // Without an answer the reply is the bare command with no status line, so a job that was
        // cut off cannot count as passed.
        EXPECT_EQ(replies[i], ping_command(kRdma, jobs[i]));
        EXPECT_FALSE(ping_reply_passed(replies[i]));
    }
}

TEST(PingBatch, RefusesWordsThatAreNoAddressOrCount) {
    // Each word is tried as destination and as source, since both become part of a shell command,
    // where a newline, blank, quote or $( ) would be read as syntax.
    for (const char *word : {"", "10.0.0.2\nQK_PINGS", "a;reboot", "$(id)", "a b", "'"}) {
        SCOPED_TRACE(word);
        EXPECT_THROW(ping_batch_command(kRdma, {{"10.0.0.1", word}}, 64), std::invalid_argument);
        EXPECT_THROW(ping_batch_command(kRdma, {{word, "10.0.0.1"}}, 64), std::invalid_argument);
    }
    EXPECT_THROW(ping_batch_command({Ping_Form::rdma, "1024;id", "5"}, {{"10.0.0.1", "10.0.0.2"}}, 64),
                 std::invalid_argument);
    // With 64 at once, 1000 jobs need 16 rounds where 64 need one, so the wait has to grow with
    // the number of jobs.
    EXPECT_GT(ping_batch_wait(1000, 64, 5), ping_batch_wait(64, 64, 5));
    EXPECT_GT(ping_batch_wait(64, 64, 100), ping_batch_wait(64, 64, 5));
}
