// What an operator reads when a node stops answering or its connection is lost: the failures of
// the real session driver and of send_command, in the tool's own words, against a fake peer
// (tests/data/fake_ssh/ssh) in place of the ssh client.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/pcre_regex.h"
#include "remote/remote_command.h"
#include "remote/ssh_session.h"
#include "../support/fake_ssh.h"

using namespace std::chrono_literals;

namespace {

std::string error_of(const std::function<void()> &action) {
    try {
        action();
    } catch (const Session_Error &e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(SessionErrors, NoAnswerNamesTheWait) {
    // The session's own limit is what send_command waits; the login shares it, so it must leave a
    // loaded machine time to start the fake peer.
    SshSession session(fake_ssh_options(3s));
    session.login("key", "alice", "");
    // Ctrl-C reaches the command only once it holds the terminal: sent while the shell is between
    // reading the line and handing the terminal over, it goes to the shell and the sleep runs on.
    // The child announces itself after it has the terminal; the quotes keep the echo from matching.
    session.send_line("bash -c 'echo run\"\"ning; exec sleep 6'");
    ASSERT_EQ(session.expect({R"(running\r?\n)"}, 5s), 0u);
    EXPECT_EQ(error_of([&] { session.expect({"nothing"}, 100ms); }), "节点在0.1秒内没有应答");
    session.send_control('c');
    ASSERT_TRUE(session.wait_prompt(5s));

    // send_command names the whole seconds it waited for the prompt (the session's own limit).
    const std::string unfinished = error_of([&] { send_command(session, "sleep 6", On_Timeout::Fail); });
    EXPECT_TRUE(PcreRegex(R"(\A节点在[1-9][0-9]*秒内没有应答，命令未执行完\z)").contains_match(unfinished)) << unfinished;
    ASSERT_TRUE(session.wait_prompt(8s));

    // Interrupted, a command that comes back gives what it printed; one that ignores Ctrl-C
    // fails the host instead of taking the next command (its sleep outlasts both waits by far).
    EXPECT_NE(send_command(session, "echo started; sleep 6", On_Timeout::Interrupt).find("\nstarted\r\n"),
              std::string::npos);
    const std::string stuck =
        error_of([&] { send_command(session, "trap '' INT; echo x; sleep 30", On_Timeout::Interrupt); });
    EXPECT_TRUE(PcreRegex(R"(\A节点在[1-9][0-9]*秒内没有应答，命令未执行完，且无法中断\z)").contains_match(stuck)) << stuck;
}

TEST(SessionErrors, LostConnection) {
    SshSession session(fake_ssh_options(5s));
    session.login("key", "alice", "");
    session.send_line("exit");
    EXPECT_EQ(error_of([&] { session.expect({"nothing"}); }), "与节点的SSH连接已断开");
    EXPECT_EQ(error_of([&] { session.wait_prompt(); }), "与节点的SSH连接已断开");
    EXPECT_EQ(error_of([&] { send_command(session, "uname -n"); }).rfind("与节点的SSH连接已断开", 0), 0u);
}
