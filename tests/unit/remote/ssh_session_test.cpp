// The real session driver against scripted fake peers (tests/data/fake_ssh/ssh) run in a
// pseudo-terminal in place of the ssh client.
#include "remote/ssh_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/reply.h"
#include "remote/session_factory.h"
#include "../support/fake_ssh.h"

using namespace std::chrono_literals;

namespace {

// Declared ahead of the session in the tests, so the directory is removed only after the session
// that writes into it has been destroyed.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-session-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that cannot be opened reads as an empty string. A check that some text is absent
// therefore needs a check beside it that other text is present.
std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a command at the session's prompt and returns the reply.
std::string run(Session &session, const std::string &command) {
    // The wait has to come before text_before(), which holds the text ahead of the prompt just
    // matched. A failed wait is recorded but does not stop the test, as a function returning a
    // value cannot use ASSERT.
    session.send_line(command);
    EXPECT_TRUE(session.wait_prompt());
    return session.text_before();
}

}  // namespace

// The host name selects how the fake peer behaves, and each row pairs that behaviour with success
// or with a fragment of the expected error.
TEST(SshSessionLogin, OutcomeTable) {
    struct Case {
        const char *host;
        const char *password;
        const char *error;  // nullptr: the login succeeds
        // Generous by default so that a loaded machine does not fail a good login. Only the silent
        // row shortens it, because that row has to run the limit out.
        std::chrono::milliseconds timeout = 5s;
    };
    const Case cases[] = {
        {"key", "", nullptr},  // key login, no password asked; banner holds "#1 SMP"
        {"password", "s3cret", nullptr},
        {"hostkey", "s3cret", nullptr},
        {"slow", "s3cret", nullptr},
        {"swallow", "", nullptr},  // the first prompt command is eaten and sent again
        {"dash", "", nullptr},     // a shell without prompt escapes
        {"flaky", "", nullptr},    // dropped twice before authentication, then let in
        {"password", "wrong", "password refused"},
        {"reprompt", "wrong", "password refused"},
        {"password", "", "none was given"},
        {"denied", "s3cret", "permission denied"},
        {"refused", "s3cret", "connection refused"},
        {"unresolved", "s3cret", "could not resolve host name"},
        {"gone", "s3cret", "connection closed"},
        {"silent", "s3cret", "timed out", 600ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + std::string(" / ") + c.password);
        TempDir dir;
        auto options = fake_ssh_options(c.timeout);
        // A new directory for each row keeps the peer's stored state from carrying over. The flaky
        // row depends on this, as it must begin with no drops counted.
        options.extra_environment = {"FAKE_STATE=" + (dir.path / "count").string()};
        SshSession session(options);
        if (c.error == nullptr) {
            ASSERT_NO_THROW(session.login(c.host, "alice", c.password));
            // At the recognised prompt, with no stale prompt left behind.
            EXPECT_EQ(reply_last_line(run(session, "echo $((6*7))")), "42");
            // A leftover prompt would end a wait early and shift replies by one command. The
            // second command would then read 42 instead of a and b.
            EXPECT_EQ(reply_output_lines(run(session, "echo a; echo b")), (std::vector<std::string>{"a", "b"}));
        } else {
            try {
                session.login(c.host, "alice", c.password);
                ADD_FAILURE() << "login succeeded";
            } catch (const Login_Error &e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                // The message must not repeat the password. For an empty one a character that does
                // not occur is searched instead, since find("") returns 0 and the check would fail
                // on every message.
                EXPECT_EQ(std::string(e.what()).find(c.password[0] ? c.password : "\x01"), std::string::npos);
            }
            EXPECT_EQ(session.client_pid(), -1);  // a failed login leaves no client behind
        }
    }
}

TEST(SshSessionLogin, WrapLoginSwitchesBracketedPasteOff) {
    SshSession session(fake_ssh_options());
    // Goes through wrap_login rather than login(), as the switching off happens there and not in
    // the driver.
    wrap_login(session, "bpaste", "alice", "");
    const std::string reply = run(session, "echo $((6*7))");
    EXPECT_EQ(reply_last_line(reply), "42");
    // Bracketed paste marks are escape sequences, so one escape character anywhere in the reply
    // would mean the mode is still on.
    EXPECT_EQ(reply.find('\x1b'), std::string::npos) << reply;
}

// The record holds the client's arguments and environment, the transcript the terminal's text. In
// both, expected text is looked for first, so that the password's absence is not merely that of an
// empty file.
TEST(SshSessionLogin, PasswordStaysOutOfArgvEnvironmentAndTranscript) {
    TempDir dir;
    auto options = fake_ssh_options();
    options.extra_environment = {"FAKE_RECORD=" + (dir.path / "record").string()};
    SshSession session(options);
    session.set_transcript((dir.path / "transcript").string());
    session.login("hostkey", "alice", "s3cret", 2222);
    run(session, "echo done");

    const std::string record = slurp(dir.path / "record");
    EXPECT_NE(record.find("ARG 2222"), std::string::npos);
    EXPECT_NE(record.find("ENV TERM=dumb"), std::string::npos);
    EXPECT_NE(record.find("ARG StrictHostKeyChecking=accept-new"), std::string::npos);
    EXPECT_EQ(record.find("s3cret"), std::string::npos);

    const std::string transcript = slurp(dir.path / "transcript");
    // The password prompt being in the transcript shows that recording was on during the exchange,
    // the moment when the password could have slipped in.
    EXPECT_NE(transcript.find("alice@hostkey's password: "), std::string::npos);
    EXPECT_NE(transcript.find("echo done"), std::string::npos);
    EXPECT_EQ(transcript.find("s3cret"), std::string::npos);
    // Only the group bits are tested: masking with group_all must leave nothing.
    EXPECT_EQ(std::filesystem::status(dir.path / "transcript").permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

// A host whose key differs from the pinned one: the client's own refusal is a Host_Key_Error
// naming the file; through a hop, the refusal is the node's and a plain Login_Error.
TEST(SshSessionLogin, RefusedHostKey) {
    auto options = fake_ssh_options();
    options.known_hosts_file = "/home/alice/inspector_logs/known_hosts";
    SshSession session(options);
    try {
        session.login("rekeyed", "alice", "s3cret");
        ADD_FAILURE() << "login succeeded";
    } catch (const Host_Key_Error &e) {
        EXPECT_STREQ(e.what(),
                     "host key verification failed: rekeyed offers a key other than the one recorded in "
                     "/home/alice/inspector_logs/known_hosts");
    }
    EXPECT_EQ(session.client_pid(), -1);

    SshSession outer(fake_ssh_options());
    outer.login("key", "alice", "");
    try {
        outer.login("rekeyed", "alice", "", 22, true, true);
        ADD_FAILURE() << "hop succeeded";
    } catch (const Host_Key_Error &) {
        ADD_FAILURE() << "a hop's refusal is the node's, not the tool's file";
    } catch (const Login_Error &) {
    }
}

// The tool's known-hosts file goes to the clients it starts, never into a hop's command line,
// whose client runs on the node with the node's own files.
TEST(SshSessionLogin, KnownHostsFileOnLocalClientsOnly) {
    TempDir dir;
    auto options = fake_ssh_options();
    options.extra_environment = {"FAKE_RECORD=" + (dir.path / "record").string()};
    options.known_hosts_file = "/home/a b/inspector_logs/known_hosts";
    SshSession session(options);
    session.login("key", "alice", "");
    session.login("key", "alice", "", 22, true, true);

    const std::string record = slurp(dir.path / "record");
    auto count = [&](const std::string &line) {
        std::size_t n = 0;
        for (auto at = record.find(line); at != std::string::npos; at = record.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("ARG StrictHostKeyChecking=accept-new\n"), 2u);  // both clients pin unknown keys
    EXPECT_EQ(count("ARG UserKnownHostsFile=\"/home/a b/inspector_logs/known_hosts\"\n"), 1u);
    EXPECT_EQ(count("ARG GlobalKnownHostsFile=/dev/null\n"), 1u);
    EXPECT_EQ(count("ARG KnownHostsCommand=none\n"), 1u);
}

TEST(SshSessionLogin, HopTable) {
    struct Case {
        const char *host;
        const char *password;
        const char *error;
    };
    const Case cases[] = {
        {"password", "s3cret", nullptr},
        {"key", "", nullptr},
        {"password", "", "none was given"},  // a key-only check meets a password prompt
        {"password", "wrong", "password refused"},
        {"denied", "", "permission denied"},
        {"gone", "", "login from the open session failed"},
        {"rekeyed", "", "the host key of rekeyed has changed"},  // the node's own known hosts
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + std::string(" / ") + c.password);
        SshSession session(fake_ssh_options());
        session.login("key", "alice", "", 22);
        if (c.error == nullptr) {
            ASSERT_NO_THROW(session.login(c.host, "alice", c.password, 22, true, true));
            EXPECT_EQ(reply_last_line(run(session, "echo $FAKE_HOST")), c.host);
        } else {
            try {
                session.login(c.host, "alice", c.password, 22, true, true);
                ADD_FAILURE() << "hop succeeded";
            } catch (const Login_Error &e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        }
    }
}

// expect() returns the index of the entry that ended the wait. TIME_OUT and END_OF_SESSION in the
// list turn those two events into results; when they are not listed, they are thrown as
// Session_Error.
TEST(SshSessionExpect, SpecialEntriesAndDriverErrors) {
    SshSession session(fake_ssh_options());
    session.login("key", "alice", "");
    session.send_line("echo re''ady; sleep 0.2; echo s''et");  // the quotes keep the echo from matching
    // 50 ms is shorter than the 0.2 s sleep, so the time-out entry at index 1 wins. The text read
    // so far is kept, which is why the next wait still finds ready before its match.
    EXPECT_EQ(session.expect({"nothing", TIME_OUT}, 50ms), 1u);
    EXPECT_EQ(session.expect({"nothing", "set", END_OF_SESSION}), 1u);
    EXPECT_NE(session.text_before().find("\nready\r\n"), std::string::npos);
    EXPECT_THROW(session.expect({"nothing"}, 50ms), Session_Error);
    // Takes the prompt left by the command above. Otherwise the short wait further down would
    // match it and return true while the sleep is still running.
    EXPECT_TRUE(session.wait_prompt());

    session.send_line("sleep 0.3; echo late");
    EXPECT_FALSE(session.wait_prompt(50ms));  // a prompt wait that times out is not an error
    EXPECT_TRUE(session.wait_prompt());
    EXPECT_EQ(reply_last_line(session.text_before()), "late");

    // The child prints once it owns the terminal, so Ctrl-C reaches it rather than the shell.
    session.send_line("sh -c 'echo st\"\"arted; exec sleep 30'");
    session.expect({"started"});
    session.send_control('c');
    EXPECT_TRUE(session.wait_prompt(5s));  // Ctrl-C interrupted the foreground command

    session.send_line("exit");
    // Both special entries are listed, so index 2 proves the closed session was recognised as such
    // and not as a time-out.
    EXPECT_EQ(session.expect({"nothing", TIME_OUT, END_OF_SESSION}), 2u);
    // Unlike a time-out, which gives false, a lost session makes wait_prompt() throw.
    EXPECT_THROW(session.wait_prompt(), Session_Error);
}

TEST(SshSessionExpect, PromptPatternEndsAWaitOnceTheCommandIsDone) {
    SshSession session(fake_ssh_options());
    // Before a login there is no prompt to recognise, so the pattern is empty.
    EXPECT_EQ(session.prompt_pattern(), "");
    session.login("key", "alice", "");
    // Kept as a copy, because the hop below replaces the session's pattern and the two are
    // compared.
    const std::string outer = session.prompt_pattern();
    session.send_line("sleep 0.2; echo d''one");
    // The prompt appears only after the 0.2 s sleep and the echo, so index 2 also means the output
    // is complete.
    EXPECT_EQ(session.expect({"nothing", TIME_OUT, outer}, 5s), 2u);
    EXPECT_EQ(reply_last_line(session.text_before()), "done");  // not the echo: the command had finished

    session.login("key", "alice", "", 22, true, true);
    EXPECT_NE(session.prompt_pattern(), outer);  // the hop's shell has a prompt of its own
    session.send_line("true");
    EXPECT_EQ(session.expect({"nothing", session.prompt_pattern()}, 5s), 1u);
}
