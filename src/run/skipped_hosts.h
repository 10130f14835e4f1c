// Hosts left out of a run. By default a host that cannot be reached, or whose preset fails, ends
// the run. With [global] unreachable = skip (or --skip_unreachable) such a host is named not
// checked and the run goes on with the others, as long as no more than max_skip_share of the
// hosts are left out: at 500 nodes one is always down.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/run_context.h"
#include "settings/credentials.h"

struct Skip_Policy {
    bool skip = false;
    double max_share = 0.1;
};

// The value of `unreachable`: "stop" or empty is false, "skip" true, anything else nothing.
std::optional<bool> parse_unreachable_setting(std::string_view value);
// The value of `max_skip_share`: a number from 0 to 1 (empty: nothing).
std::optional<double> parse_skip_share(std::string_view value);

// The policy of the run from [global] of the configuration and the option; a value that does not
// read is logged at WARNING and its default taken. Sets global_var's fields.
Skip_Policy read_skip_policy(Logger &logger, const std::string &config_file, bool option_given);

// The most of `total` hosts that may be left out: the share of them rounded up (so one host of a
// small cluster may be), never all of them.
std::size_t max_skipped_hosts(std::size_t total, double share);

// `run` without the `failed` hosts, which are recorded as not checked for `reason` (logged at
// WARNING with the hosts). When that would leave out more hosts than the share allows, logs why
// at ERROR and raises Exit_Request(1): the caller's end follows.
Run_Context leave_out_hosts(const Run_Context &run, const std::vector<std::string> &failed, std::string_view reason);

// The host on which the account is proven: the first of the list; with the skip policy the first
// that answers (a refused password is an answer), trying no more hosts than may be left out. The
// hosts passed over are left to the reachability phase, which names them.
std::string account_check_host(Logger &logger, const Run_Account &configured, const Skip_Policy &policy,
                               const Login_Attempt &login);

// The INFO line after an end of the run for one host, saying how to go on without such hosts.
inline constexpr std::string_view SKIP_SETTING_HINT =
    "可在advanced_config.ini的[global]中设置unreachable = skip（或使用选项--skip_unreachable），"
    "跳过连接不上或初始化失败的节点，其余节点继续运行";
