#include "platform/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

TEST(RunShellCmd, TrimsBothOutputsAndKeepsStatus) {
    auto r = run_shell_cmd("printf '\\n  two words \\t\\n'; printf ' e1\\ne2 \\n' >&2; exit 7");
    EXPECT_EQ(r.out, "two words");
    EXPECT_EQ(r.err, "e1\ne2");
    EXPECT_EQ(r.status, 7);
}

TEST(RunShellCmd, EnvironmentHoldsOnlyTheGivenVariables) {
    setenv("QK_SHELL_TEST_MARK", "leaked", 1);
    auto none = run_shell_cmd("env");
    auto some =
        run_shell_cmd("echo \"[$QORA_PATH]\"; env", std::map<std::string, std::string>{{"QORA_PATH", "/opt/q"}});
    unsetenv("QK_SHELL_TEST_MARK");
    EXPECT_EQ(none.out.find("QK_SHELL_TEST_MARK"), std::string::npos);
    EXPECT_EQ(none.out.find("QORA_PATH"), std::string::npos);
    EXPECT_EQ(some.out.find("QK_SHELL_TEST_MARK"), std::string::npos);
    EXPECT_EQ(some.out.rfind("[/opt/q]", 0), 0u);
}

namespace {
// True once the process is gone or only a zombie waiting for its new parent.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close, 3, ") Z") == 0;
}
}  // namespace

TEST(RunShellCmd, TimeOutKillsTheCommandAndItsChildren) {
    const std::string pid_file = ::testing::TempDir() + "qk_shell_timeout_pid";
    // A child waited for, and a child left running in the background holding the output pipes.
    for (const char *tail : {"; wait", ""}) {
        SCOPED_TRACE(tail);
        std::remove(pid_file.c_str());
        std::string cmd = "sleep 30 & echo $! > " + pid_file + tail;
        // Long enough for a loaded machine to start the shell and write the pid file first.
        EXPECT_THROW(run_shell_cmd(cmd, std::nullopt, 3s), ShellTimeout);
        pid_t pid = 0;
        std::ifstream(pid_file) >> pid;
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 1000 && !gone(pid); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(gone(pid)) << "sleep " << pid << " survived the time-out";
    }
    std::remove(pid_file.c_str());
}

TEST(RunShellCmd, TimeOutErrorNamesTheCommand) {
    try {
        run_shell_cmd("sleep 5", std::nullopt, 100ms);
        FAIL() << "no time-out";
    } catch (const ShellTimeout &e) {
        EXPECT_EQ(e.cmd(), "sleep 5");
        EXPECT_STREQ(e.what(), "Command 'sleep 5' timed out after 100 ms");
    }
}
