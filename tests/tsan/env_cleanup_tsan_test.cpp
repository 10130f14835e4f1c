// The record of written environment blocks under ThreadSanitizer: the end-signal handler's
// removal (every host at once, on threads of its own) running while the main thread is in the
// normal end's removal, as when Ctrl-C comes during the last step of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../unit/support/scripted_session.h"
#include "../unit/support/temp_log.h"
#include "global_var.h"
#include "run/remote_env.h"

TEST(EnvBlockCleanupConcurrency, SignalRemovalDuringTheNormalEnd) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    world->reply("ls /opt/qora/", "bin\r\n");
    ScopedSessionFactory use(world);
    std::vector<std::string> hosts;
    for (int i = 1; i <= 24; ++i) hosts.push_back("10.0.2." + std::to_string(i));
    const Run_Context run{log.logger, "alice", "pw", hosts, log.dir.string(), ""};
    const std::string saved_path = global_var.QORA_PATH;
    global_var.QORA_PATH = "/opt/qora";
    std::FILE *null_out = std::fopen("/dev/null", "w");
    set_test_env(run, null_out);
    std::fclose(null_out);
    ASSERT_EQ(written_blocks().hosts.size(), hosts.size());

    Block_Removal removal;
    std::thread handler([&] { removal = remove_written_blocks(std::chrono::seconds(20), [] { return false; }); });
    EXPECT_TRUE(clear_test_env(run));
    handler.join();

    EXPECT_TRUE(removal.unfinished.empty());
    EXPECT_TRUE(written_blocks().hosts.empty());
    for (const auto &host : hosts) {
        const auto lines = world->lines(host);
        EXPECT_GE(std::count(lines.begin(), lines.end(), std::string(CLEAR_ENV_COMMAND)), 1) << host;
    }
    global_var.QORA_PATH = saved_path;
}
