// The RDMA write test under ThreadSanitizer: the host-memory rounds run one worker per host pair
// at once, each with its own sessions and buffers, all logging and writing files side by side.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../unit/support/scripted_session.h"
#include "../unit/support/temp_log.h"
#include "base/file_io.h"
#include "testcase/ib_write.h"

namespace {

// Scripted nodes that answer the write tool's servers and clients on every device and port up to
// `last_port`, each client with `result`.
std::shared_ptr<ScriptedWorld> write_bw_nodes(const std::vector<std::string> &hosts,
                                              const std::vector<std::string> &devices, int last_port,
                                              const std::string &result) {
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("echo $?", "0\r\n");
    world->reply("echo ib_write_sync_$((6*7))", "ib_write_sync_42\r\n");
    world->reply("kill %% 2>/dev/null; wait 2>/dev/null; echo ib_write_sync_$((6*7))", "ib_write_sync_42\r\n");
    for (int port = 18516; port <= last_port; ++port)
        for (const auto &device : devices) {
            world->reply(fmt::format("ib_write_bw -d {} -n 5 -s 8000000 --port={}  &", device, port),
                         "\r\n* Waiting for client to connect... *\r\n");
            for (const auto &server : hosts)
                world->reply(fmt::format("ib_write_bw -d {} -n 5 -s 8000000 {} --port={} ", device, server, port),
                             result);
        }
    return world;
}

}  // namespace

TEST(IbWriteConcurrency, HostMemoryRoundsRunTheirPairsSideBySide) {
    TempLog log;
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    for (const auto &host : hosts) log.logger.logf(INFO, "[{}] RDMA Active device: mlx5_0, mlx5_1", host);
    log.logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
    std::ofstream(log.dir / "config.ini") << "[ib_write]\nuse_gpu = 0\n";

    auto world = write_bw_nodes(hosts, {"mlx5_0", "mlx5_1"}, 18519,
                                " #bytes #iterations BW peak[MB/sec] BW average[MB/sec] MsgRate[Mpps]\r\n"
                                " 8000000 5 23413.82 23404.46 0.003068\r\n");
    ScopedSessionFactory use(world);

    IB_Write_Test test(
        Run_Context{log.logger, "alice", "pw", hosts, log.dir.string(), (log.dir / "config.ini").string()}, "ib");
    EXPECT_TRUE(test.execute_test());

    for (const auto &server : hosts)
        for (const auto &client : hosts) {
            if (server == client) continue;
            const auto text = read_file((log.dir / "ib_write" / server / client / "mlx5_1_to_mlx5_0").string());
            ASSERT_TRUE(text) << server << " " << client;
            // The pair's own commands and marker only: no other pair's text in its file.
            EXPECT_EQ(text->find("[server_cmd]"), text->rfind("[server_cmd]"));
            EXPECT_NE(text->find(fmt::format("mlx5_1({})==write_bw==>mlx5_0({}) Done", client, server)),
                      std::string::npos);
        }
    EXPECT_EQ(read_file((log.dir / "ib_write" / "result.txt").string()), "ib_write_bw 测试: 正常 [PASS]\n");
}

TEST(IbWriteConcurrency, DevicePairsOfAWorkerRunOnLanesOfTheirOwn) {
    TempLog log;
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2"};
    const std::vector<std::string> devices = {"mlx5_0", "mlx5_1", "mlx5_2"};
    for (const auto &host : hosts) log.logger.logf(INFO, "[{}] RDMA Active device: mlx5_0, mlx5_1, mlx5_2", host);
    log.logger.log(DEBUG, "[10.0.0.1] RDMA bandwidth:200");
    std::ofstream(log.dir / "config.ini") << "[ib_write]\nuse_gpu = 0\n";

    auto world = write_bw_nodes(hosts, devices, 18524, " 8000000 5 23413.82 23404.46 0.003068\r\n");
    ScopedSessionFactory use(world);

    IB_Write_Test test(
        Run_Context{log.logger, "alice", "pw", hosts, log.dir.string(), (log.dir / "config.ini").string()}, "ib");
    EXPECT_TRUE(test.execute_test());

    // Three lanes per worker: the two tool checks, then each lane's two shells in both workers.
    EXPECT_EQ(world->logins().size(), 2u + 2 * 3 * 2);
    for (const auto &server : hosts)
        for (const auto &client : hosts) {
            if (server == client) continue;
            for (const auto &cd : devices)
                for (const auto &sd : devices) {
                    const auto text = read_file((log.dir / "ib_write" / server / client / (cd + "_to_" + sd)).string());
                    ASSERT_TRUE(text) << server << " " << client << " " << cd << " " << sd;
                    EXPECT_EQ(text->find("[server_cmd]"), text->rfind("[server_cmd]"));
                }
        }
    EXPECT_EQ(read_file((log.dir / "ib_write" / "result.txt").string()), "ib_write_bw 测试: 正常 [PASS]\n");
}
