// The skip policy: its settings, the share of hosts that may be left out, and what leaving out
// records and refuses.
#include "run/skipped_hosts.h"

#include <gtest/gtest.h>

#include "../support/temp_log.h"
#include "base/exit_request.h"
#include "global_var.h"

namespace {

// Restores the run-wide skip fields after a test.
struct SavedSkipState {
    bool skip = global_var.skip_unreachable;
    double share = global_var.max_skip_share;
    std::vector<std::pair<std::string, std::string>> not_checked = global_var.not_checked;
    ~SavedSkipState() {
        global_var.skip_unreachable = skip;
        global_var.max_skip_share = share;
        global_var.not_checked = not_checked;
    }
};

}  // namespace

TEST(SkipPolicy, SettingsReadAsWritten) {
    EXPECT_EQ(parse_unreachable_setting(""), false);
    EXPECT_EQ(parse_unreachable_setting(" stop "), false);
    EXPECT_EQ(parse_unreachable_setting("skip"), true);
    EXPECT_EQ(parse_unreachable_setting("Skip"), std::nullopt);
    EXPECT_EQ(parse_unreachable_setting("yes"), std::nullopt);
    EXPECT_EQ(parse_skip_share("0.1"), 0.1);
    EXPECT_EQ(parse_skip_share(" 0 "), 0.0);
    EXPECT_EQ(parse_skip_share("1"), 1.0);
    for (const char *bad : {"", "10%", "1.5", "-0.1", "nan", "0.1x"}) EXPECT_EQ(parse_skip_share(bad), std::nullopt) << bad;
}

TEST(SkipPolicy, ShareIsRoundedUpAndNeverAllHosts) {
    struct Case {
        std::size_t total;
        double share;
        std::size_t allowed;
    };
    const std::vector<Case> cases = {
        {6, 0.1, 1}, {10, 0.1, 1}, {11, 0.1, 2}, {30, 0.1, 3}, {500, 0.1, 50},
        {6, 0.0, 0}, {1, 0.1, 0}, {2, 1.0, 1},   {0, 0.1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(max_skipped_hosts(c.total, c.share), c.allowed) << c.total << " hosts, share " << c.share;
}

TEST(SkipPolicy, LeavingOutRecordsTheHostsOrRefusesPastTheShare) {
    SavedSkipState saved;
    TempLog log;
    global_var.not_checked.clear();
    global_var.max_skip_share = 0.1;
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    const Run_Context run{log.logger, "alice", "pw", hosts, "", ""};

    const Run_Context rest = leave_out_hosts(run, {"10.0.0.4"}, "连接超时或失败");
    EXPECT_EQ(rest.hosts, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.6"}));
    ASSERT_EQ(global_var.not_checked.size(), 1u);
    EXPECT_EQ(global_var.not_checked[0], (std::pair<std::string, std::string>{"10.0.0.4", "连接超时或失败"}));
    EXPECT_TRUE(log.has("WARNING", "节点['10.0.0.4'] 连接超时或失败，本次运行跳过，记为未检查；其余5个节点继续"))
        << log.text();
    EXPECT_EQ(leave_out_hosts(rest, {}, "x").hosts, rest.hosts);

    // A second host later in the run counts against the share of all six.
    try {
        leave_out_hosts(rest, {"10.0.0.2"}, "初始化脚本运行环境失败");
        ADD_FAILURE() << "a second host of six was left out";
    } catch (const Exit_Request &request) {
        EXPECT_EQ(request.status(), 1);
    }
    EXPECT_TRUE(log.has("ERROR", "2个节点未能检查（共6个），超过global->max_skip_share=0.1允许跳过的1个节点，停止运行"))
        << log.text();
    EXPECT_EQ(global_var.not_checked.size(), 1u);
}

TEST(SkipPolicy, AccountIsProvenOnTheFirstHostThatAnswers) {
    TempLog log;
    Run_Account configured{{"alice", "pw"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}};
    std::vector<std::string> tried;
    auto login = [&](const Account &, const std::string &host) -> std::optional<std::string> {
        tried.push_back(host);
        if (host == "10.0.0.1") return std::string("ssh: connect to host 10.0.0.1 port 22: No route to host");
        return std::nullopt;
    };
    EXPECT_EQ(account_check_host(log.logger, configured, {false, 0.1}, login), "10.0.0.1");
    EXPECT_TRUE(tried.empty());
    EXPECT_EQ(account_check_host(log.logger, configured, {true, 1.0}, login), "10.0.0.2");
    EXPECT_EQ(tried, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    // No more hosts are tried than may be left out: the last candidate is left to the account check.
    tried.clear();
    EXPECT_EQ(account_check_host(log.logger, configured, {true, 0.0}, login), "10.0.0.1");
    EXPECT_TRUE(tried.empty());
}
