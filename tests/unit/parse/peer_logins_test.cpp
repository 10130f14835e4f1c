// The host-side key-login check: the reading of its lines, and the command itself run under
// /bin/sh against a fake ssh that answers per host.
#include "parse/peer_logins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/shell_quote.h"
#include "platform/shell.h"

namespace {

using State = Peer_Login_State;
const std::vector<std::string> kPeers = {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};

TEST(PeerLogins, ReadsOneLinePerPeerInTheGivenOrder) {
    // As the terminal returns it: the echoed command and here-document, then the lines in the
    // order the logins ended.
    const std::string reply =
        "xargs -n 1 -P 4 sh -c 't=0; ... printf \"qk-peer %s %s %s\\n\" ...' qk-peer <<'QK_PEERS'\r\n"
        "10.0.0.3\r\n10.0.0.4\r\n10.0.0.5\r\n10.0.0.2\r\nQK_PEERS\r\n"
        "qk-peer 10.0.0.4 255 ssh: connect to host 10.0.0.4 port 22: Connection refused \r\n"
        "qk-peer 10.0.0.3 0 \r\n"
        "qk-peer 10.0.0.2 255 qkuser@10.0.0.2: Permission denied (publickey,password). \r\n";
    const std::vector<Peer_Login> expected = {
        {"10.0.0.2", State::refused, "qkuser@10.0.0.2: Permission denied (publickey,password)."},
        {"10.0.0.3", State::ok, ""},
        {"10.0.0.4", State::unreachable, "ssh: connect to host 10.0.0.4 port 22: Connection refused"},
        {"10.0.0.5", State::unreachable, "no answer"},
    };
    EXPECT_EQ(read_peer_logins(reply, kPeers), expected);
}

TEST(PeerLogins, StatusAndMessageDecideTheState) {
    struct Case {
        const char *line;
        State state;
    };
    const Case cases[] = {
        {"qk-peer 10.0.0.2 0", State::ok},
        {"qk-peer 10.0.0.2 255 Host key verification failed.", State::refused},
        {"qk-peer 10.0.0.2 255 Received disconnect: Too many authentication failures", State::refused},
        {"qk-peer 10.0.0.2 1 ", State::refused},  // logged in, but the shell failed
        {"qk-peer 10.0.0.2 255 ssh: connect to host 10.0.0.2 port 22: Connection timed out", State::unreachable},
        {"qk-peer 10.0.0.2 255 kex_exchange_identification: Connection closed by remote host", State::unreachable},
        {"qk-peer 10.0.0.2 x Permission denied", State::unreachable},  // no status: no answer
        {"  qk-peer 10.0.0.2 0", State::unreachable},                  // not at the start of a line
        {"qk-peer 10.0.0.9 0", State::unreachable},                    // another host's line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read_peer_logins(std::string(c.line) + "\r\n", {"10.0.0.2"}).at(0).state, c.state);
    }
}

TEST(PeerLogins, CommandRefusesWordsThatAreNoHostAddress) {
    for (const char *peer : {"", "10.0.0.2\nQK_PEERS", "a;reboot", "$(id)", "a b"}) {
        SCOPED_TRACE(peer);
        EXPECT_THROW(peer_login_command({"10.0.0.2", peer}, 22), std::invalid_argument);
    }
    EXPECT_GT(peer_login_wait(100), peer_login_wait(8));
}

// The command under /bin/sh with a fake ssh first on the PATH: .2 takes the key, .3 refuses it,
// .4 drops the first connection before authentication and then takes the key, .5 never answers;
// first with a client that rejects the key-exchange preference, then with one that takes it.
TEST(PeerLogins, CommandTriesEveryPeerAndRetriesADroppedConnection) {
    const auto dir = std::filesystem::temp_directory_path() / ("qk-peers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream ssh(dir / "ssh");
        // `ssh -G` with the key-exchange preference: a client that knows the option's form
        // (while the file "modern" exists) or one that rejects it.
        ssh << "#!/bin/sh\n"
               "if [ \"$1\" = -G ]; then [ -e " << (dir / "modern").string() << " ] && exit 0\n"
               "  echo 'command-line line 0: Bad key exchange algorithms' >&2; exit 255; fi\n"
               "host=$(printf '%s\\n' \"$@\" | tail -n 2 | head -n 1)\n"
               "echo \"$*\" >> " << (dir / "calls").string() << "\n"
               "case $host in\n"
               "10.0.0.2) exit 0 ;;\n"
               "10.0.0.3) echo 'qkuser@10.0.0.3: Permission denied (publickey).' >&2; exit 255 ;;\n"
               "10.0.0.4) if [ -e " << (dir / "dropped").string() << " ]; then exit 0; fi\n"
               "  touch " << (dir / "dropped").string() << "\n"
               "  echo 'kex_exchange_identification: read: Connection reset by peer' >&2; exit 255 ;;\n"
               "*) echo \"ssh: connect to host $host port 2222: Connection timed out\" >&2; exit 255 ;;\n"
               "esac\n";
    }
    std::filesystem::permissions(dir / "ssh", std::filesystem::perms::owner_all);
    struct Run {
        std::string out;
        std::vector<std::string> calls;  // the fake's arguments, one line per login tried
    };
    const auto run = [&](const std::vector<std::string> &peers) {
        std::filesystem::remove(dir / "calls");
        Run r;
        r.out = run_shell_cmd("/bin/sh -c " + shell_quote(peer_login_command(peers, 2222)),
                              std::map<std::string, std::string>{{"PATH", dir.string() + ":/usr/bin:/bin"}})
                    .out;
        std::ifstream in(dir / "calls");
        for (std::string call; std::getline(in, call);) r.calls.push_back(call);
        return r;
    };
    const auto prefers_curve25519 = [](const std::string &call) {
        return call.find(" -oKexAlgorithms=^curve25519-sha256 ") != std::string::npos;
    };
    // A client that rejects the key-exchange preference logs in with its defaults.
    const Run old_client = run({"10.0.0.2"});
    ASSERT_EQ(old_client.calls.size(), 1u);
    EXPECT_FALSE(prefers_curve25519(old_client.calls[0])) << old_client.calls[0];

    std::ofstream(dir / "modern").close();
    const Run modern = run(kPeers);
    std::filesystem::remove_all(dir);
    const auto logins = read_peer_logins(modern.out, kPeers);
    std::string timeouts;  // of the tries to the peer that never answers, in order
    for (const auto &call : modern.calls) {
        EXPECT_TRUE(prefers_curve25519(call)) << call;
        if (call.find(" 10.0.0.5 ") == std::string::npos) continue;
        const auto at = call.find("ConnectTimeout=");
        if (at != std::string::npos) timeouts += call.substr(at, call.find(' ', at) - at) + " ";
    }
    EXPECT_EQ(timeouts, "ConnectTimeout=10 ConnectTimeout=20 ConnectTimeout=30 ConnectTimeout=40 ConnectTimeout=50 ");
    ASSERT_EQ(logins.size(), 4u);
    EXPECT_EQ(logins[0].state, State::ok);
    EXPECT_EQ(logins[1].state, State::refused);
    EXPECT_EQ(logins[2].state, State::ok) << logins[2].reason;
    EXPECT_EQ(logins[3], (Peer_Login{"10.0.0.5", State::unreachable,
                                     "ssh: connect to host 10.0.0.5 port 2222: Connection timed out"}));
}

}  // namespace
