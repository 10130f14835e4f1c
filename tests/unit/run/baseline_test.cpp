// The baseline sequence's own decisions: the stack path from the environment and the sudo
// fallback's answers (typed through a pipe), with the blocks removed before every refusal.
#include "run/baseline.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "base/exit_request.h"
#include "global_var.h"
#include "run/remote_env.h"

using namespace std::chrono_literals;

namespace {

// Sets (or, with nothing, removes) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        // The value is copied into a string before the variable changes, because a later setenv
        // may invalidate the pointer getenv returned. When getenv returns null, old_ stays empty,
        // and the destructor takes that to mean "was not set".
        if (const char *old = std::getenv(name)) old_ = old;
        // Nothing and an empty string are different here: nothing removes the variable, while ""
        // leaves it present with no text. The path test below needs both.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char *name_;
    std::optional<std::string> old_;
};

const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};

}  // namespace

TEST(QoraPathCheck, TakesThePathFromTheEnvironment) {
    struct Case {
        const char *name;
        // nullopt runs the row with the variable absent, "" with it present but empty. Both are
        // expected to end at the default path.
        std::optional<std::string> env;
        std::string path;   // run-wide path afterwards
        std::string debug;  // the DEBUG line
        bool refused;
    };
    // The last two rows are refused for different reasons: one holds quotes and semicolons, the
    // other does not begin with a slash. Both still expect the "已存在" DEBUG line, so the value is
    // logged even when it is then turned down.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, "/opt/qora", "环境变量 QORA_PATH 不存在，已设置为 /opt/qora", false},
        {"empty", "", "/opt/qora", "环境变量 QORA_PATH 不存在，已设置为 /opt/qora", false},
        {"set", "/srv/qora-2.5", "/srv/qora-2.5", "环境变量 QORA_PATH 已存在，值为 /srv/qora-2.5", false},
        {"shell characters", "/srv/q';id;'", "/srv/q';id;'", "环境变量 QORA_PATH 已存在，值为 /srv/q';id;'", true},
        {"relative", "qora", "qora", "环境变量 QORA_PATH 已存在，值为 qora", true},
    };
    // global_var outlives the test, so the path is put back at the end for the tests that run
    // after this one.
    const std::string saved = global_var.QORA_PATH;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so its destructor also undoes the default that qora_path_check
        // itself exports in the unset and empty rows.
        ScopedEnv env("QORA_PATH", c.env);
        TempLog log;
        bool refused = false;
        try {
            qora_path_check(log.logger);
        } catch (const Exit_Request &request) {
            refused = true;
            EXPECT_EQ(request.status(), 1);
        }
        EXPECT_EQ(refused, c.refused);
        // Checked for refused rows as well: the run-wide path already holds the bad value when the
        // exit is requested.
        EXPECT_EQ(global_var.QORA_PATH, c.path);
        EXPECT_TRUE(log.has("DEBUG", c.debug)) << log.text();
        // Comparing with c.refused checks both directions: the ERROR line must be there on a
        // refusal and must be absent otherwise.
        EXPECT_EQ(log.text().find(" - ERROR    - QORA_PATH:") != std::string::npos, c.refused);
        // The default has to reach the process environment too, where child processes would
        // inherit it, and not only global_var.
        if (!c.env || c.env->empty()) {
            EXPECT_STREQ(std::getenv("QORA_PATH"), "/opt/qora");
        }
    }
    global_var.QORA_PATH = saved;
}

TEST(SudoFallback, AnswersDecideBetweenReducedChecksAndTheEnd) {
    struct Case {
        const char *name;
        std::string typed;
        // Closing the write end gives the reader end of file after the typed bytes. Left open, the
        // pipe just stays silent and the wait has to run out.
        bool close_input;
        std::string answer;  // as logged
        bool goes_on;
        bool invalid_shown;
    };
    // The logged answer tells the endings apart. Silence logs the default "n", while an empty line
    // and ended input log an empty answer; all three end the run. "maybe" brings up the hint and
    // another wait, which then runs out and gives "n", whereas "yes" followed by "y" goes on,
    // since only the single letter counts.
    const std::vector<Case> cases = {
        {"y", "y\n", false, "y", true, false},
        {"Y with blanks", " Y \n", false, "Y", true, false},
        {"n", "n\n", false, "n", false, false},
        {"N", "N\n", false, "N", false, false},
        {"empty line", "\n", false, "", false, false},
        {"invalid, then nothing", "maybe\n", false, "n", false, true},
        {"invalid, then y", "yes\ny\n", false, "y", true, true},
        {"silence", "", false, "n", false, false},
        {"input ended", "", true, "", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        ScopedEnv home("HOME", log.dir.string());  // the log clean-up stays in the scratch directory
        ScopedEnv sudo_user("SUDO_USER", std::nullopt);
        auto world = std::make_shared<ScriptedWorld>();
        ScopedSessionFactory use(world);
        // Reset for each row, because a row that goes on leaves the flag true and the next row
        // would start with it set.
        global_var.run_without_sudo = false;

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Everything is typed before the call. The few bytes fit in the pipe's buffer, so the
        // write cannot block although nobody is reading yet.
        ASSERT_EQ(::write(fds[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        if (c.close_input) ::close(fds[1]);
        LineReader in(fds[0]);
        char *buf = nullptr;
        size_t len = 0;
        // The stream allocates buf itself. buf and len are reliable only after a flush or close,
        // hence the fclose before they are read and the free afterwards.
        std::FILE *out = ::open_memstream(&buf, &len);

        std::optional<int> status;
        try {
            // Two of the three hosts are passed as lacking sudo. The 5ms keeps the silent rows
            // short, although the prompt text still speaks of 10s.
            sudo_fallback(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, {"10.0.0.2", "10.0.0.3"}, in,
                          out, 5ms);
        } catch (const Exit_Request &request) {
            status = request.status();
        }
        std::fclose(out);
        const std::string printed(buf, len);
        ::free(buf);
        ::close(fds[0]);
        // Skipped when the end was closed earlier, since closing a descriptor number twice could
        // hit one that has been reused.
        if (!c.close_input) ::close(fds[1]);

        EXPECT_TRUE(log.has(
            "WARNING", "节点['10.0.0.2', '10.0.0.3'] 无法设置免密sudo,建议退出设置后重试。否则部分测试无法执行。"));
        // rfind with position 0 can match only at the very start, so this checks that the prompt
        // comes first in the output.
        EXPECT_EQ(printed.rfind("\r[INPUT] 是否继续降级执行?(10s后默认no)? (n/y): ", 0), 0u) << printed;
        EXPECT_EQ(printed.find("输入无效，请输入 'y/Y' 或者 'n/N'.\n") != std::string::npos, c.invalid_shown);
        EXPECT_TRUE(log.has("DEBUG", "用户输入" + c.answer)) << log.text();
        EXPECT_EQ(global_var.run_without_sudo, c.goes_on);
        EXPECT_EQ(log.has("DEBUG", "set global_var.run_without_sudo True"), c.goes_on);
        if (c.goes_on) {
            EXPECT_FALSE(status.has_value());
            EXPECT_TRUE(world->logins().empty());
        } else {
            // An empty optional does not equal 1, so this also fails when no exit was requested at
            // all.
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(log.has("INFO", "退出运行。 请检查所有节点免密sudo权限后重试!"));
            for (const auto &host : kHosts) EXPECT_EQ(world->lines(host).back(), std::string(CLEAR_ENV_COMMAND));
        }
    }
    global_var.run_without_sudo = false;
}

// Without a terminal nobody is asked: the default ends the run at once; --yes goes on reduced.
TEST(SudoFallback, UnattendedRunsTakeTheirAnswerWithoutAsking) {
    for (const auto mode : {Answer_Mode::defaults, Answer_Mode::yes}) {
        const bool yes = mode == Answer_Mode::yes;
        SCOPED_TRACE(yes ? "--yes" : "no terminal");
        TempLog log;
        ScopedEnv home("HOME", log.dir.string());
        ScopedEnv sudo_user("SUDO_USER", std::nullopt);
        auto world = std::make_shared<ScriptedWorld>();
        ScopedSessionFactory use(world);
        global_var.run_without_sudo = false;
        // The mode is process-wide state, so it is set back to operator_asked after the call;
        // otherwise later tests that type their answers would not be asked.
        set_answer_mode(mode);
        // A reader that would answer the opposite, were it asked.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string typed = yes ? "n\n" : "y\n";
        ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        LineReader in(fds[0]);
        char *buf = nullptr;
        size_t len = 0;
        std::FILE *out = ::open_memstream(&buf, &len);
        std::optional<int> status;
        try {
            sudo_fallback(Run_Context{log.logger, "alice", "pa55word", kHosts, "", ""}, {"10.0.0.2"}, in, out, 5ms);
        } catch (const Exit_Request &request) {
            status = request.status();
        }
        set_answer_mode(Answer_Mode::operator_asked);
        std::fclose(out);
        // Nothing may be printed, not even the prompt. The question and the answer taken go to the
        // log instead, with the reason nobody was asked.
        EXPECT_EQ(len, 0u) << std::string(buf, len);
        ::free(buf);
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_TRUE(log.has("INFO", yes ? "[INPUT] 是否继续降级执行?(10s后默认no)? (n/y): y（--yes，未等待输入）"
                                        : "[INPUT] 是否继续降级执行?(10s后默认no)? (n/y): n（标准输入不是终端，按默认回答，未等待输入）"))
            << log.text();
        // The typed text says the opposite of the expected result in both modes, so reading the
        // pipe by mistake would turn these two checks around.
        EXPECT_EQ(global_var.run_without_sudo, yes);
        EXPECT_EQ(status.has_value(), !yes);
    }
    global_var.run_without_sudo = false;
}
