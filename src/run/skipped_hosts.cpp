// The skip policy and the leaving out of hosts.
#include "run/skipped_hosts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/exit_request.h"
#include "base/list_utils.h"
#include "base/reply.h"
#include "base/trim.h"
#include "global_var.h"
#include "settings/config_lookup.h"

std::optional<bool> parse_unreachable_setting(std::string_view value) {
    // Blanks around the word are dropped, but the comparison is case-sensitive: "Skip" gives
    // nothing, and read_skip_policy then warns and keeps stop.
    value = trim(value);
    if (value.empty() || value == "stop") return false;
    if (value == "skip") return true;
    return std::nullopt;
}

std::optional<double> parse_skip_share(std::string_view value) {
    const auto share = to_double(value);
    // The range is written as a negated test so that a NaN, which fails every comparison, would be
    // refused too. Both ends count: 0 allows no host to be skipped, 1 all but one.
    if (!share || !(*share >= 0 && *share <= 1)) return std::nullopt;
    return share;
}

Skip_Policy read_skip_policy(Logger &logger, const std::string &config_file, bool option_given) {
    Skip_Policy policy;
    if (const auto value = get_config(config_file, "global", "unreachable")) {
        if (const auto skip = parse_unreachable_setting(*value))
            policy.skip = *skip;
        else
            logger.logf(WARNING, "配置项global->unreachable的值{}无效（可选stop或skip），按stop处理", value->substr(0, 40));
    }
    // The option comes after the file and can only switch skipping on; without it a configured
    // skip stays in force.
    if (option_given) policy.skip = true;
    // A blank value is sorted out before parsing, because parse_skip_share gives nothing for it
    // and a key left empty would otherwise cause a warning.
    if (const auto value = get_config(config_file, "global", "max_skip_share"); value && !trim(*value).empty()) {
        if (const auto share = parse_skip_share(*value))
            policy.max_share = *share;
        else
            logger.logf(WARNING, "配置项global->max_skip_share的值{}不是0到1之间的数，按{}处理", value->substr(0, 40),
                        policy.max_share);
    }
    // leave_out_hosts takes the share from global_var, not from the returned policy, so both must
    // hold the same value.
    global_var.skip_unreachable = policy.skip;
    global_var.max_skip_share = policy.max_share;
    logger.logf(DEBUG, "unreachable hosts: {} (max_skip_share {})", policy.skip ? "skip" : "stop", policy.max_share);
    return policy;
}

// With a share of 0.1, 5 hosts give 0.5 and so 1, and 25 give 2.5 and so 3. A single host also
// rounds up to 1, but the cap of total - 1 brings it back to 0.
std::size_t max_skipped_hosts(std::size_t total, double share) {
    if (total == 0) return 0;
    // The small epsilon keeps 0.1 × 30 at 3 whatever the rounding of 0.1.
    const auto allowed = static_cast<std::size_t>(std::ceil(share * static_cast<double>(total) - 1e-9));
    return std::min(allowed, total - 1);
}

Run_Context leave_out_hosts(const Run_Context &run, const std::vector<std::string> &failed, std::string_view reason) {
    if (failed.empty()) return run;
    // Hosts skipped earlier are no longer in `run.hosts`, so they are added back to keep the total
    // constant. Of 30 hosts at 0.1, with 2 already skipped, one more makes 3 of 3 allowed and the
    // run goes on; a fourth stops it. `failed` is counted by its size, so it must hold hosts of
    // this run without repeats.
    const std::size_t total = run.hosts.size() + global_var.not_checked.size();
    const std::size_t skipped = global_var.not_checked.size() + failed.size();
    const std::size_t allowed = max_skipped_hosts(total, global_var.max_skip_share);
    if (skipped > allowed) {
        run.logger.logf(ERROR, "{}个节点未能检查（共{}个），超过global->max_skip_share={}允许跳过的{}个节点，停止运行",
                        skipped, total, global_var.max_skip_share, allowed);
        // Thrown before anything is recorded, so `not_checked` does not contain the hosts of this
        // call.
        throw Exit_Request(1);
    }
    const std::set<std::string> left_out(failed.begin(), failed.end());
    // The context passed in keeps its full host list; later steps must use the returned copy to
    // pass over the failed hosts.
    Run_Context rest = run;
    std::erase_if(rest.hosts, [&](const std::string &host) { return left_out.count(host) != 0; });
    for (const auto &host : failed) global_var.not_checked.emplace_back(host, std::string(reason));
    run.logger.logf(WARNING, "节点{} {}，本次运行跳过，记为未检查；其余{}个节点继续", format_list(failed), reason,
                    rest.hosts.size());
    return rest;
}

std::string account_check_host(Logger &logger, const Run_Account &configured, const Skip_Policy &policy,
                               const Login_Attempt &login) {
    const std::vector<std::string> &hosts = configured.hosts;
    // The list must hold at least one host. With a single host there is nothing to fall back on,
    // so no login is tried here.
    if (!policy.skip || hosts.size() < 2) return hosts.front();
    // One more than may be skipped: 30 hosts at 0.1 allow 3, so there are 4 candidates. The loop
    // logs in to at most the first three, and the fourth is returned untried.
    const std::size_t tries = std::min(hosts.size(), max_skipped_hosts(hosts.size(), policy.max_share) + 1);
    for (std::size_t i = 0; i + 1 < tries; ++i) {
        const auto failure = login(configured.account, hosts[i]);
        // No failure text means the login worked. A refused password is recognised by this wording
        // in the text, so the two must stay in step; another host would not help there.
        if (!failure || failure->find("password refused") != std::string::npos) return hosts[i];
        logger.logf(WARNING, "[{}] 无法登录，改用下一个节点验证账户：{}", hosts[i], *failure);
    }
    return hosts[tries - 1];
}
