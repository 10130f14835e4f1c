// The lines the logger keeps for the run report: host addresses, verdict lines, ping pairs.
#include "log/line_kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

TEST(LineKinds, AddressesAndVerdicts) {
    const std::pair<const char *, std::optional<std::string>> addresses[] = {
        {"[10.0.0.2] 服务器配置异常： IOMMU 未关闭", "10.0.0.2"},
        {"在 10.0.0.1 和 10.0.0.5 之间缺失 3 个IP", "10.0.0.1"},
        {"192.168.1.20到192.168.1.21的ping测试失败", "192.168.1.20"},
        {"主机 10.0.0.9.", "10.0.0.9"},  // a full stop after it
        {"[1.2.3.4] [mlx5_0] 驱动 5.8.1.1.2", "1.2.3.4"},
        {"驱动版本 5.8.1.1.2 不一致", std::nullopt},  // part of a longer dotted number
        {"256.1.1.1 或 10.0.0.01", std::nullopt},     // out of range, leading zero
        {"有节点的拓扑结构不相同", std::nullopt},
    };
    for (const auto &[text, address] : addresses) EXPECT_EQ(first_ipv4(text), address) << text;

    struct Verdict_Case {
        const char *message;
        std::optional<std::pair<std::string, std::string>> verdict;
    } verdicts[] = {
        {"识别IB网络类型和可用计算网卡所有节点成功 [PASS]",
         std::pair{"识别IB网络类型和可用计算网卡所有节点成功", "PASS"}},
        {"基础环境检查有节点失败 [FAIL]", std::pair{"基础环境检查有节点失败", "FAIL"}},
        {"ib_write_bw 测试: 跳过 [SKIP]", std::pair{"ib_write_bw 测试: 跳过", "SKIP"}},
        {"[10.0.0.1] p2p 测试: 正常 [PASS]", std::nullopt},  // names a host: one host's line
        {"10.1.0.1到10.1.0.2ping测试通过 [PASS]", std::nullopt},
        {"ib_write_bw 测试: 异常 [FAIL] ", std::nullopt},  // not at the end
        {"测试[PASS]", std::nullopt},
        {"测试 [DONE]", std::nullopt},
    };
    for (const auto &c : verdicts) {
        const auto found = verdict_line(c.message);
        ASSERT_EQ(found.has_value(), c.verdict.has_value()) << c.message;
        if (found) {
            EXPECT_EQ(std::pair(found->name, found->verdict), *c.verdict) << c.message;
        }
    }
}
