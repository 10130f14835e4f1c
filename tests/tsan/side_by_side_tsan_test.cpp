// The tests that run host-disjoint work side by side, under ThreadSanitizer: the GPU-direct send
// pairs of a round and the collective launches, each with its own sessions, held lines and files,
// beside the runner that hands out slots and releases the lines.
#include <gtest/gtest.h>

#include <fstream>

#include "../unit/support/scripted_session.h"
#include "../unit/support/temp_log.h"
#include "base/file_io.h"
#include "testcase/gdr_send_bw.h"
#include "testcase/vcoll_perf.h"

namespace {

const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};

}  // namespace

TEST(SideBySideConcurrency, GdrPairsOfARoundRunAtOnce) {
    TempLog log;
    for (const auto &host : kHosts) {
        log.logger.logf(INFO, "[{}] RDMA Active device: mlx5_0", host);
        log.logger.logf(DEBUG, "[{}] RDMA bandwidth:200", host);
    }
    std::ofstream(log.dir / "config.ini") << "[gdr_send_bw]\ntest_exec = ib_send_bw\n";
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("command -v ib_send_bw > /dev/null 2>&1; echo $?", "0\r\n");
    world->reply("ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 &", "* Waiting for client to connect... *\r\n");
    for (const auto &host : kHosts)
        world->reply("ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 " + host,
                     " #bytes #iterations BW peak[MB/sec] BW average[MB/sec] MsgRate[Mpps]\r\n"
                     " 8000000 100 23414.56 23405.20 0.003068\r\n");
    ScopedSessionFactory use(world);

    GDR_Send_BW_Test test(
        Run_Context{log.logger, "alice", "pw", kHosts, log.dir.string(), (log.dir / "config.ini").string()});
    EXPECT_TRUE(test.execute_test());
    EXPECT_EQ(read_file((log.dir / "gdr_send_bw" / "result").string()), "gdr_send_bw 测试: 正常 [PASS]\n");
}

TEST(SideBySideConcurrency, CollectiveGroupsLaunchAtOnce) {
    TempLog log;
    std::ofstream(log.dir / "config.ini")
        << "[vcoll_perf]\ntest_exec = /opt/all_reduce_perf\nnode_per_group = 1\nto_limit = 0\nbw_limit = 0\n"
           "mpi_env = --bind-to none\ntest_param = -g 1\ntest_env = -x A=1\nnet_mask = 24\n";
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("command -v $QORA_PATH/ompi/bin/mpirun >/dev/null 2>&1; echo $?", "0\r\n");
    world->reply("test -e /opt/all_reduce_perf && echo \"yes\" || echo \"no\"", "yes\r\n");
    for (const auto &host : kHosts) {
        world->reply("ip addr show", "2: eth0: <UP>\r\n    inet " + host + "/24 scope global eth0\r\n", host);
        world->reply(
            "$QORA_PATH/ompi/bin/mpirun --bind-to none -mca btl_tcp_if_include 10.0.0.0/24 -mca "
            "oob_tcp_if_include 10.0.0.0/24 -host " +
                host +
                ":8 -x A=1 -x VCOLL_IB_HCA=mlx5 -x VCOLL_SOCKET_IFNAME=eth0,eth0,eth0,eth0,eth0  "
                "/opt/all_reduce_perf -g 1; echo $?",
            "1073741824 268435456 float sum -1 1.0 1.0 46.52 0 1.0 1.0 46.52 0\r\n0\r\n");
    }
    ScopedSessionFactory use(world);

    VCOLL_Perf_Test test(
        Run_Context{log.logger, "alice", "pw", kHosts, log.dir.string(), (log.dir / "config.ini").string()}, "roce");
    EXPECT_TRUE(test.execute_test());
    for (const auto &host : kHosts) EXPECT_TRUE(read_file((log.dir / "vcoll_perf" / host / "result").string())) << host;
}
