// Key logins from one host to the other hosts of the run, tried on that host itself: the command
// that tries them (a few at a time, each host's walk starting after its own place) and the
// reading of its answer, one line per peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Logins tried at once from one host. Every host walks the list starting after its own place,
// so each SSH server meets about this many unauthenticated connections at a time. Hosts drift
// out of step, and a slow server holds each connection longer, so this stays well below the 10
// of sshd's default MaxStartups, beyond which it drops new ones at random.
inline constexpr int PEER_LOGIN_PARALLEL = 4;
// The connect time-out of the first try; each further try waits this much longer than the one
// before (10, 20, 30... seconds), so a server that is alive but slow to greet gets its time.
inline constexpr int PEER_LOGIN_CONNECT_TIMEOUT_S = 10;
// A login dropped before authentication (MaxStartups) or timed out is tried this many times in all:
// on a host loaded by every other host logging in at once, a greeting may take more than the
// connect time-out several times over.
inline constexpr int PEER_LOGIN_TRIES = 5;

enum class Peer_Login_State {
    ok,           // the key was accepted
    refused,      // the server answered but took no key (or its host key changed)
    unreachable,  // no SSH server answered, or the host's answer names no result for the peer
};

struct Peer_Login {
    std::string host;
    Peer_Login_State state = Peer_Login_State::unreachable;
    std::string reason;  // ssh's own message, on one line; empty when the login worked

    bool operator==(const Peer_Login &) const = default;
};

// The command, typed into a shell of the host (sh or bash), that tries a key login (no password,
// unknown host keys recorded) to every peer at `port` and prints one line per peer:
// "qk-peer HOST STATUS MESSAGE". The peers go in a quoted here-document, so the command line stays
// short whatever their number; each must be an address or host name (letters, digits, '.', ':',
// '-'), else std::invalid_argument.
std::string peer_login_command(const std::vector<std::string> &peers, int port);

// How long the command may take for `peers` peers when every one times out on every try.
std::chrono::seconds peer_login_wait(std::size_t peers);

// The result for each of `peers`, in that order, from the command's reply. A peer without a line
// counts as unreachable.
std::vector<Peer_Login> read_peer_logins(std::string_view reply, const std::vector<std::string> &peers);
