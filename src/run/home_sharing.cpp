// detect_shared_homes: the marker rounds over every host and the groups they give.
#include "run/home_sharing.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/reply.h"
#include "base/value_groups.h"
#include "executor/host_tables.h"
#include "executor/multi_executor.h"
#include "parse/home_markers.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

namespace {

using Host_Step = std::function<void(Session &session, std::size_t index)>;

// One round: `step` on every host at once, each on a session of its own. A host that fails is
// logged at WARNING and not tried again in the later rounds (a marker it may have left is swept
// by a later run).
class Marker_Rounds {
  public:
    explicit Marker_Rounds(const Run_Context &run) : run_(run), executor_("home_markers", run) {
        for (std::size_t i = 0; i < run.hosts.size(); ++i) index_[run.hosts[i]] = i;
    }

    void round(const Host_Step &step) {
        executor_._multiple_wait([&](const std::string &host) {
            if (failed_.get(host)) return false;
            try {
                auto session = make_session();
                wrap_login(*session, host, run_.user_name, run_.passwd);
                step(*session, index_.at(host));
                return true;
            } catch (const std::exception &e) {
                failed_.set(host, true);
                run_.logger.logf(WARNING, "[{}] 检查家目录是否与其他节点共享失败！错误为：{}", host, e.what());
                return false;
            }
        });
    }

  private:
    const Run_Context &run_;
    Multi_Executor executor_;  // its fan-out only
    std::map<std::string, std::size_t> index_;
    Host_Table<bool> failed_;
};

}  // namespace

std::string new_home_marker_token() {
    std::random_device source;
    const unsigned long long value = (static_cast<unsigned long long>(source()) << 32) ^ source();
    return fmt::format("{:016x}", value);
}

void detect_shared_homes(const Run_Context &run, const std::string &token) {
    all_home_writers.clear();
    const std::vector<std::string> &hosts = run.hosts;
    if (hosts.size() < 2) return;
    run.logger.log(DEBUG, "检查各节点的家目录是否共享");
    Marker_Rounds rounds(run);

    rounds.round([&](Session &session, std::size_t index) {
        const std::string reply = send_command(session, home_marker_create_command(token, index));
        if (reply_last_line(reply) != "0")
            throw std::runtime_error(fmt::format("无法在家目录中创建文件{}{}-{}", HOME_MARKER_PREFIX, token, index));
    });

    // Only once every host has made its marker does any host look for them.
    Host_Table<std::vector<std::size_t>> found;
    rounds.round([&](Session &session, std::size_t index) {
        const std::string reply = send_command(session, home_marker_check_command(token, hosts.size()));
        const auto seen = read_home_markers(reply, hosts.size());
        if (!seen) throw std::runtime_error("检查标记文件的回复不完整");
        found.set(hosts[index], *seen);
    });
    std::vector<std::optional<std::vector<std::size_t>>> seen(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        if (auto it = found.get(hosts[i])) seen[i] = std::move(*it);

    for (const auto &group : group_by_home(hosts, seen)) {
        if (group.size() < 2) continue;
        for (const auto &host : group) all_home_writers.set(host, group.front());
        run.logger.logf(INFO, "节点{} 共享同一个家目录（如NFS），环境变量和ssh密钥只在 {} 上写一次",
                        short_host_list(group), group.front());
    }
    if (all_home_writers.snapshot().empty()) run.logger.log(DEBUG, "各节点的家目录互不共享");

    // One host per home also sweeps the markers that interrupted runs left there.
    rounds.round([&](Session &session, std::size_t index) {
        const bool sweep = home_writer(hosts[index]) == hosts[index];
        send_command(session, home_marker_remove_command(token, index, sweep));
    });
}
