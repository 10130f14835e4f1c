// Shared connections against the scripted fake client (tests/data/fake_ssh/ssh), which plays
// OpenSSH's master and shared sessions with a plain file as the control socket.
#include "remote/ssh_masters.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/reply.h"
#include "../support/fake_ssh.h"

using namespace std::chrono_literals;

namespace {

// Each test gets its own scratch directory and its own Ssh_Masters. The callback handed to
// sessions captures this, so a Fixture must stay where it is and outlive every login made through
// it.
struct Fixture {
    std::filesystem::path dir;
    Ssh_Masters masters;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-masters-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        masters.set_enabled(true);
    }
    // Masters end before the directory goes, since their clients were given a record path inside
    // it.
    ~Fixture() {
        masters.shutdown();
        std::filesystem::remove_all(dir);
    }

    // The record path travels in the environment, so masters and sessions append to one record and
    // count() sees both.
    SshSession::Options client() const {
        SshSession::Options options = fake_ssh_options();
        options.extra_environment = {"FAKE_RECORD=" + (dir / "record").string()};
        return options;
    }
    std::unique_ptr<SshSession> session() {
        auto options = client();
        // The master gets fresh options from client(), not the ones being built here. Those carry
        // this callback, and a master holding it would ask for a shared connection to itself.
        options.shared_connection = [this](const std::string &host, const std::string &user,
                                           const std::string &password, int port) {
            return masters.control_path(host, user, password, port, client());
        };
        return std::make_unique<SshSession>(options);
    }
    // Lines of the fake client's record that begin with `word`.
    int count(const std::string &word) const {
        // With no record written yet the stream fails to open, the loop never runs and the count
        // is 0.
        std::ifstream in(dir / "record");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.rfind(word, 0) == 0 ? 1 : 0;
        return n;
    }
};

// Waits for the prompt before reading, because text_before() is the reply only once the command
// has finished.
std::string answer(Session &session, const std::string &command) {
    session.send_line(command);
    EXPECT_TRUE(session.wait_prompt());
    return reply_last_line(session.text_before());
}

}  // namespace

TEST(SshMasters, SessionsToAHostShareOneAuthenticatedConnection) {
    Fixture f;
    std::vector<std::unique_ptr<SshSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(f.session());
        sessions.back()->login("password", "alice", "s3cret", 22, false);
        EXPECT_EQ(answer(*sessions.back(), "echo $((6*7))"), "42");
    }
    EXPECT_EQ(f.masters.started(), 1U);
    // One master but three shared lines: the first login starts the master and then joins it like
    // the later two.
    EXPECT_EQ(f.count("MASTER password"), 1);
    EXPECT_EQ(f.count("SHARED password"), 3);

    // The socket directory is the user's alone, and gone after the run.
    const std::string directory = f.masters.directory();
    // The path was copied beforehand, so it can still be tested after shutdown() has removed the
    // directory.
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    sessions.clear();
    f.masters.shutdown();
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(SshMasters, RefusedOrOrphanedSessionsGetAConnectionOfTheirOwn) {
    Fixture f;
    // sshd refuses one more session on the connection (MaxSessions): an own connection instead.
    auto busy = f.session();
    busy->login("busy", "alice", "", 22, false);
    EXPECT_EQ(answer(*busy, "echo ok"), "ok");
    // The shared attempt is recorded first, then one client run with ControlPath=none, which shows
    // the fallback happened.
    EXPECT_EQ(f.count("SHARED busy"), 1);
    EXPECT_EQ(f.count("ARG ControlPath=none"), 1);

    // A master that has gone is noticed and replaced by the next session.
    auto first = f.session();
    first->login("key", "alice", "", 22, false);
    // started() is a running total: busy's master, then this one. abandon() does not reset it, so
    // the replacement below makes 3.
    EXPECT_EQ(f.masters.started(), 2U);
    first.reset();
    f.masters.abandon();  // ends every master and removes the sockets without waiting
    auto second = f.session();
    second->login("key", "alice", "", 22, false);
    EXPECT_EQ(answer(*second, "echo again"), "again");
    EXPECT_EQ(f.masters.started(), 3U);
}

TEST(SshMasters, MasterLoginFailureIsTheSessionsFailureAndIsNotKept) {
    Fixture f;
    auto wrong = f.session();
    // The inner handler checks the wording and rethrows, so EXPECT_THROW still sees the
    // Login_Error.
    EXPECT_THROW(
        {
            try {
                wrong->login("password", "alice", "wrong", 22, false);
            } catch (const Login_Error &e) {
                EXPECT_STREQ(e.what(), "password refused");
                throw;
            }
        },
        Login_Error);
    auto right = f.session();
    right->login("password", "alice", "s3cret", 22, false);
    EXPECT_EQ(answer(*right, "echo in"), "in");
    // The refused master leaves no such line, so the single one belongs to the second login.
    EXPECT_EQ(f.count("MASTER password"), 1);
}

TEST(SshMasters, RenewStartsNewMastersAndSharingOffUsesOwnConnections) {
    Fixture f;
    auto before = f.session();
    before->login("key", "alice", "", 22, false);
    before.reset();
    f.masters.renew();
    auto after = f.session();
    after->login("key", "alice", "", 22, false);
    // Host, user and password are unchanged, so only renew() can explain a second master.
    EXPECT_EQ(f.count("MASTER key"), 2);

    f.masters.set_enabled(false);
    auto own = f.session();
    own->login("key", "alice", "", 22, false);
    EXPECT_EQ(answer(*own, "echo own"), "own");
    // Both totals stay at 2, so the last login neither started a master nor joined one.
    EXPECT_EQ(f.count("MASTER key"), 2);
    EXPECT_EQ(f.count("SHARED key"), 2);
}
