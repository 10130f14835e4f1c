// Pair results read back from the ping and RDMA write tests' messages.
#include "utils/report_pairs.h"

#include <gtest/gtest.h>

// Feeds a table of message lines to pair_result and compares each answer, as JSON, with the text
// beside it. A ping line yields its verdict and an empty detail, a bandwidth line also its figure
// and limit (12.5 and 50.0), and a communication error leaves both null. Lines that give no host
// pair must yield no result.
TEST(ReportPairs, MessagesOfTheTests) {
    // GPU names appear in detail for a bandwidth line but are dropped for a communication error.
    struct Case {
        const char *message;
        const char *expected;  // the result as JSON, or "null" for none
    } cases[] = {
        {"10.0.0.1到10.0.0.2ping测试通过 [PASS]",
         R"({"test":"ping","source":"10.0.0.1","destination":"10.0.0.2","verdict":"PASS","detail":"","figure":null,"limit":null})"},
        {"10.0.0.2到10.0.0.1ping测试失败 [FAIL]",
         R"({"test":"ping","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL","detail":"","figure":null,"limit":null})"},
        {"带宽异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_1,12.5 MB (小于50.0 MB)",
         R"({"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.2","verdict":"FAIL","detail":"mlx5_0 → mlx5_1","figure":12.5,"limit":50.0})"},
        {"带宽异常:10.0.0.1,mlx5_0,GPU1,->,10.0.0.2,mlx5_1,GPU3,8 MB (小于40 MB)",
         R"({"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.2","verdict":"FAIL","detail":"mlx5_0 GPU1 → mlx5_1 GPU3","figure":8.0,"limit":40.0})"},
        {"通信异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_1 报错日志: \n/x/mlx5_0_to_mlx5_1.err\n",
         R"({"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.2","verdict":"FAIL","detail":"mlx5_0 → mlx5_1 通信异常","figure":null,"limit":null})"},
        {"通信异常:10.0.0.1,mlx5_0,GPU0->10.0.0.3,mlx5_1,GPU1: 请手动检查环境!",
         R"({"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.3","verdict":"FAIL","detail":"mlx5_0 → mlx5_1 通信异常","figure":null,"limit":null})"},
        // One host's own devices name no pair of hosts; other lines are no pair result.
        {"带宽异常:mlx5_0,->,mlx5_1,12.5 MB (小于50.0 MB)", "null"},
        {"10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！", "null"},
        {"x10.0.0.1到10.0.0.2ping测试通过 [PASS]", "null"},
    };
    for (const auto &c : cases) {
        // Adds the message to a failure, as all rows share one check.
        SCOPED_TRACE(c.message);
        const auto got = pair_result(c.message);
        // An empty result becomes JSON null, so one comparison serves both kinds of row; key order
        // and spacing in the expected text don't matter.
        EXPECT_EQ(got ? *got : nlohmann::json(nullptr), nlohmann::json::parse(c.expected));
    }
}
