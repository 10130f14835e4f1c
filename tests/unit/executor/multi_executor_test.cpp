// Multi_Executor over scripted sessions: the fold of per-host results, errors, the exit request
// and the reachability operation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "../support/scripted_session.h"
#include "base/exit_request.h"
#include "global_var.h"
#include "../support/temp_log.h"
#include "executor/multi_executor.h"

using namespace std::chrono_literals;

namespace {

// The tests below count three logins and name these addresses one by one, so a change here has to
// be carried into them.
const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};

// Builds an executor that logs into the given TempLog and uses its directory. The user and
// password are the ones the login test expects to see again, and the password is also the text it
// searches the log for.
Multi_Executor executor(TempLog &log, const std::string &command = "run_env_check",
                        std::vector<std::string> hosts = kHosts) {
    return Multi_Executor(command,
                          Run_Context{log.logger, "alice", "pa55word", std::move(hosts), log.dir.string(), ""});
}

}  // namespace

// The verdict is true only if every host returned true. A false result and an exception both fail
// the host, but only the exception is written to the log as an unknown error.
TEST(MultiExecutor, FoldsEveryHostsResult) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> behaviour;  // host -> "ok", "fail", "throw"
        bool verdict;
    };
    const Case cases[] = {
        {"single host succeeding", {{"10.0.0.1", "ok"}}, true},
        {"single host failing", {{"10.0.0.1", "fail"}}, false},
        {"all succeed", {{"10.0.0.1", "ok"}, {"10.0.0.2", "ok"}, {"10.0.0.3", "ok"}}, true},
        {"one fails", {{"10.0.0.1", "ok"}, {"10.0.0.2", "fail"}, {"10.0.0.3", "ok"}}, false},
        {"one raises", {{"10.0.0.1", "throw"}, {"10.0.0.2", "ok"}, {"10.0.0.3", "ok"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        std::vector<std::string> hosts;
        // The map hands out its keys sorted, so the host list, and with it the expected order of
        // failed hosts, follows the addresses.
        for (const auto &[host, _] : c.behaviour) hosts.push_back(host);
        auto ex = executor(log, "run_env_check", hosts);
        // The callback may run on several threads at once, and inserting into a set from two of
        // them would be a data race. The lookup in the constant map below only reads and needs no
        // lock.
        std::mutex mutex;
        std::set<std::string> called;
        const bool verdict = ex._multiple_wait([&](const std::string &host) {
            {
                std::lock_guard lock(mutex);
                called.insert(host);
            }
            const std::string &what = c.behaviour.at(host);
            if (what == "throw") throw std::runtime_error("boom");
            return what == "ok";
        });
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(called.size(), hosts.size());  // a failing host does not stop the others
        const bool raised = std::any_of(c.behaviour.begin(), c.behaviour.end(),
                                        [](const auto &entry) { return entry.second == "throw"; });
        // Has to match in both directions: the line must be there when a host threw and must be
        // missing when hosts merely returned false.
        EXPECT_EQ(log.has("ERROR", "执行检查时发生未知错误: boom"), raised);
        std::vector<std::string> failed;
        for (const auto &host : hosts)
            if (c.behaviour.at(host) != "ok") failed.push_back(host);
        EXPECT_EQ(ex.failed_hosts(), failed);  // the hosts a phase may leave out, in list order
    }
}

// The exit request must reach the caller with its status, but only after the other hosts are done.
// The first host throws at once while the others sleep; the second then counts itself, and the
// third fails late. Seeing both the count and the late failure shows that the executor waited.
TEST(MultiExecutor, ExitRequestWaitsForTheOtherHosts) {
    TempLog log;
    auto ex = executor(log);
    std::atomic<int> finished{0};
    try {
        ex._multiple_wait([&](const std::string &host) {
            if (host == "10.0.0.1") throw Exit_Request(3);
            std::this_thread::sleep_for(50ms);
            if (host == "10.0.0.3") throw std::runtime_error("late failure");
            ++finished;
            return true;
        });
        ADD_FAILURE() << "no exit request";
    } catch (const Exit_Request &request) {
        EXPECT_EQ(request.status(), 3);
    }
    EXPECT_EQ(finished.load(), 1);
    EXPECT_TRUE(log.has("ERROR", "执行检查时发生未知错误: late failure"));
    EXPECT_EQ(log.text().find("exit requested"), std::string::npos);  // not reported as an error
}

// The constructor takes any command name; run() is what refuses an unknown one. The world has
// recorded no session afterwards, so the name is checked before a host is contacted.
TEST(MultiExecutor, UnknownCommandContactsNoHost) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    auto ex = executor(log, "no_such_operation");
    EXPECT_THROW(ex.run(), std::invalid_argument);
    EXPECT_TRUE(world->session_timeouts().empty());
}

TEST(RunEnvCheck, LogsInToEveryHostWithWrapLogin) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    const int saved_port = global_var.ssh_port;
    // A port other than the usual 22 shows that the login takes it from global_var.
    global_var.ssh_port = 2222;
    auto ex = executor(log);
    const bool verdict = ex.run();
    // Put back before the checks, because a failing ASSERT leaves the test at once and later tests
    // would otherwise run with port 2222.
    global_var.ssh_port = saved_port;

    EXPECT_TRUE(verdict);
    EXPECT_EQ(world->session_timeouts(), std::vector<Wait_Timeout>(3, std::chrono::milliseconds(10s)));
    ASSERT_EQ(world->logins().size(), 3u);
    // Hosts may log in in any order, so each login is checked for what all of them share.
    for (const auto &login : world->logins()) {
        EXPECT_EQ(login.user, "alice");
        EXPECT_EQ(login.password, "pa55word");
        EXPECT_EQ(login.port, 2222);
        EXPECT_FALSE(login.sync_first_prompt);
        EXPECT_FALSE(login.hop);
    }
    for (const auto &host : kHosts) {
        // The only line sent to a host. With bracketed paste on, readline prints escape sequences
        // around its prompt, and these would end up in the output read from the session.
        EXPECT_EQ(world->lines(host), std::vector<std::string>{"bind 'set enable-bracketed-paste off'"});
        EXPECT_TRUE(log.has("DEBUG", host + " alice"));
        EXPECT_TRUE(log.has("DEBUG", "ssh到" + host + "成功！"));
    }
    // The password must not appear at any log level.
    EXPECT_EQ(log.text().find("pa55word"), std::string::npos);
}

// The phase's verdict (end or leave out) is the baseline's, once every host has answered.
TEST(RunEnvCheck, UnreachableHostFailsAfterTheOthersAnswered) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    // This text has to come back unchanged at the end of the ERROR line checked below.
    world->fail_login("10.0.0.2", "connection refused: ssh: connect to host 10.0.0.2 port 22: Connection refused");
    ScopedSessionFactory use(world);
    auto ex = executor(log);
    EXPECT_FALSE(ex.run());
    EXPECT_EQ(ex.failed_hosts(), std::vector<std::string>{"10.0.0.2"});
    // The failed attempt is recorded as well, so three logins mean that the other two hosts were
    // still tried.
    EXPECT_EQ(world->logins().size(), 3u);
    EXPECT_TRUE(log.has("ERROR",
                        "10.0.0.2 连接超时或失败！错误为：connection refused: ssh: connect to host 10.0.0.2 "
                        "port 22: Connection refused"));
    EXPECT_TRUE(log.has("DEBUG", "ssh到10.0.0.1成功！"));
    EXPECT_TRUE(log.has("DEBUG", "ssh到10.0.0.3成功！"));
    EXPECT_FALSE(log.has("DEBUG", "ssh到10.0.0.2成功！"));
    // A failed login is a known kind of failure, so it must not also be logged in the words used
    // for unexpected exceptions.
    EXPECT_EQ(log.text().find("未知错误"), std::string::npos);
}

// A host whose key differs from the pinned one is named once in the run, whichever phase meets
// the refusal first (the kernel-log mark comes before the reachability check), and the
// reachability check fails it as an unreachable host (the baseline then ends the run or leaves
// the host out).
TEST(RunEnvCheck, RefusedHostKeyIsNamedOnceAndFailsTheHost) {
    TempLog log;
    auto world = std::make_shared<ScriptedWorld>();
    // No other test in this file uses these addresses, so none of them can have used up the one
    // message per run.
    world->refuse_host_key("10.0.5.2");
    ScopedSessionFactory use(world);
    const std::vector<std::string> hosts = {"10.0.5.1", "10.0.5.2"};
    // Each phase gets an executor of its own, so what remembers the refusal has to outlive a
    // single executor.
    EXPECT_FALSE(executor(log, "dmesg_prepare", hosts).run());
    auto reach = executor(log, "run_env_check", hosts);
    EXPECT_FALSE(reach.run());
    EXPECT_EQ(reach.failed_hosts(), std::vector<std::string>{"10.0.5.2"});
    // The list is compared whole: one ERROR over both phases and no WARNING beside it.
    EXPECT_EQ(log.messages_at({"WARNING", "ERROR"}),
              std::vector<std::string>{"ERROR:[10.0.5.2] SSH主机密钥与已记录的不同（节点重装或被冒充），拒绝连接。"
                                       "确认节点可信后运行 qk-vorn --forget_host_keys 10.0.5.2 忘记旧密钥"});
    EXPECT_TRUE(log.has("DEBUG", "ssh到10.0.5.1成功！"));
    EXPECT_TRUE(
        log.has("DEBUG", "[10.0.5.2] host key verification failed: 10.0.5.2 offers a key other than the one recorded"));
}
