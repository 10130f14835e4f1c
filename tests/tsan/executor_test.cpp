// The executor under ThreadSanitizer: more hosts than workers, operations that log, open
// scripted sessions and write the shared results at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../unit/support/scripted_session.h"
#include "../unit/support/temp_log.h"
#include "global_var.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"

// Two executors run over the same 40 hosts. The first runs the run_env_check operation and the
// second a lambda, which each worker calls with one host. The lambda logs in, records some hosts
// as lacking sudo in the executor and writes the process-wide global_var. The tables are read only
// after _multiple_wait has returned its verdict.
TEST(ExecutorConcurrency, WorkersShareTheLoggerAndTheResultTables) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    std::vector<std::string> hosts;
    for (int i = 1; i <= 40; ++i) hosts.push_back("10.0.1." + std::to_string(i));

    Multi_Executor reach("run_env_check", Run_Context{log.logger, "alice", "pw", hosts, log.dir.string(), ""});
    EXPECT_TRUE(reach.run());
    // Counted before the second executor opens its own sessions, so 40 hosts must give exactly 40
    // logins.
    EXPECT_EQ(world->logins().size(), hosts.size());

    Multi_Executor preset("pre_set", Run_Context{log.logger, "alice", "pw", hosts, log.dir.string(), ""});
    const bool verdict = preset._multiple_wait([&](const std::string &host) {
        auto session = make_session();
        wrap_login(*session, host, preset.context.user_name, preset.context.passwd);
        const int last = std::stoi(host.substr(host.rfind('.') + 1));
        if (last % 3 == 0) {
            preset.set_passwordless_sudo(false);
            preset.add_no_sudo_privilege_ip(host);
        }
        // Each host writes an entry of its own, so 40 entries must remain. The cluster type gets
        // the same value from every worker, so its result doesn't depend on their order.
        global_var.set_mlx_list_entry(host, "mlx5_" + std::to_string(last));
        global_var.set_cluster_type("roce");
        log.logger.logf(WARNING, "[{}] checked", host);
        // Hosts recorded without sudo return true as well, which is why the verdict holds while
        // check_sudo() is false.
        return true;
    });
    EXPECT_TRUE(verdict);
    EXPECT_FALSE(preset.check_sudo());
    auto failed = preset.get_sudo_failure_ip();
    EXPECT_EQ(failed.size(), 13u);
    EXPECT_EQ(global_var.mlx_list().size(), hosts.size());
    EXPECT_EQ(global_var.cluster_type(), "roce");
    for (const auto &host : hosts) EXPECT_TRUE(log.has("WARNING", "[" + host + "] checked"));
}
