// Pair results read back from the ping test's messages.
#include "report/ping_pairs.h"

#include <gtest/gtest.h>

TEST(ReportPairs, MessagesOfTheTests) {
    struct Case {
        const char *message;
        const char *expected;  // the result as JSON, or "null" for none
    } cases[] = {
        {"10.0.0.1到10.0.0.2ping测试通过 [PASS]",
         R"({"test":"ping","source":"10.0.0.1","destination":"10.0.0.2","verdict":"PASS","detail":"","figure":null,"limit":null})"},
        {"10.0.0.2到10.0.0.1ping测试失败 [FAIL]",
         R"({"test":"ping","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL","detail":"","figure":null,"limit":null})"},
        // The bandwidth tests' problems come from their figures, not from their messages.
        {"带宽异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_1,12.5 MB (小于50.0 MB)", "null"},
        {"10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！", "null"},
        {"x10.0.0.1到10.0.0.2ping测试通过 [PASS]", "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const auto got = pair_result(c.message);
        EXPECT_EQ(got ? *got : nlohmann::json(nullptr), nlohmann::json::parse(c.expected));
    }
}
