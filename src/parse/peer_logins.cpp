// The host-side key-login check: its command and the reading of its lines.
#include "parse/peer_logins.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "base/ip_utils.h"
#include "base/reply.h"

namespace {

constexpr std::string_view MARK = "qk-peer ";
constexpr std::string_view PREFERRED_KEX = "KexAlgorithms=^curve25519-sha256";

Peer_Login_State state_of(long long status, std::string_view message) {
    if (status == 0) return Peer_Login_State::ok;
    // ssh itself ends with 255; any other status is the remote shell's, so the login worked but
    // gave no working shell.
    if (status != 255) return Peer_Login_State::refused;
    for (std::string_view answer : {"Permission denied", "Host key verification failed", "Too many authentication"})
        if (message.find(answer) != std::string_view::npos) return Peer_Login_State::refused;
    return Peer_Login_State::unreachable;
}

}  // namespace

std::string peer_login_command(const std::vector<std::string> &peers, int port) {
    std::string list;
    for (const auto &peer : peers) {
        if (!is_host_word(peer)) throw std::invalid_argument(fmt::format("not a host address: {:?}", peer));
        list += peer + "\n";
    }
    // One `sh -c` per peer through xargs -P. ssh's standard input is /dev/null (-n) and its output
    // is dropped: only the status and the error text count. A connection the server dropped
    // before authentication, or one that timed out on a loaded host, is tried again after a
    // growing pause and with a longer time-out. The message is folded into one line so that each
    // peer's answer is one short write.
    // The key exchange prefers curve25519 where the client takes that option (`ssh -G` tells): the
    // post-quantum hybrid that OpenSSH 9.0 to 9.8 put first costs the client about 60 ms of CPU
    // per login, more than the rest of the login together, and a login that runs `true` carries
    // nothing that needs it. The default list follows, so a server without curve25519 still finds
    // its method; a client too old for the option keeps its default.
    const std::string per_peer = fmt::format(
        "k=; ssh -G -o {} \"$1\" >/dev/null 2>&1 && k=-o{}; "
        "t=0; while :; do e=$(ssh -n -p {} $k -o BatchMode=yes -o ConnectTimeout=$(({} * (t + 1))) "
        "-o StrictHostKeyChecking=accept-new -o LogLevel=ERROR -o GSSAPIAuthentication=no \"$1\" true "
        "2>&1 >/dev/null); s=$?; t=$((t+1)); case \"$s $e\" in \"255 \"*kex_exchange*|\"255 \"*\"reset by\"*|"
        "\"255 \"*\"closed by\"*|\"255 \"*\"timed out\"*) if [ $t -lt {} ]; then sleep $t; continue; fi;; esac; break; done; "
        "printf \"{}%s %s %s\\n\" \"$1\" \"$s\" \"$(printf %s \"$e\" | tr -s \"\\r\\n\\t\" \"   \")\"",
        PREFERRED_KEX, PREFERRED_KEX, port, PEER_LOGIN_CONNECT_TIMEOUT_S, PEER_LOGIN_TRIES, MARK);
    return fmt::format("xargs -n 1 -P {} sh -c '{}' qk-peer <<'QK_PEERS'\n{}QK_PEERS", PEER_LOGIN_PARALLEL, per_peer,
                       list);
}

std::chrono::seconds peer_login_wait(std::size_t peers) {
    const auto rounds = (peers + PEER_LOGIN_PARALLEL - 1) / PEER_LOGIN_PARALLEL;
    // Per try the connection and the server's greeting may each take that try's time-out (the
    // first one's times 1, 2, ...); the pauses between tries add 1 + 2 + ... seconds.
    constexpr int tries_sum = PEER_LOGIN_TRIES * (PEER_LOGIN_TRIES + 1) / 2;
    const auto per_peer = 2 * PEER_LOGIN_CONNECT_TIMEOUT_S * tries_sum + tries_sum;
    return std::chrono::seconds(30 + static_cast<long long>(rounds) * per_peer);
}

std::vector<Peer_Login> read_peer_logins(std::string_view reply, const std::vector<std::string> &peers) {
    std::map<std::string, Peer_Login, std::less<>> seen;
    for (std::string line : split(reply, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(MARK, 0) != 0) continue;
        const std::string_view rest = std::string_view(line).substr(MARK.size());
        const auto host_end = rest.find(' ');
        if (host_end == std::string_view::npos) continue;
        const auto status_end = rest.find(' ', host_end + 1);
        const auto status = to_int(rest.substr(host_end + 1, status_end - host_end - 1));
        if (!status) continue;
        Peer_Login login;
        login.host = std::string(rest.substr(0, host_end));
        login.reason = status_end == std::string_view::npos ? "" : std::string(trim(rest.substr(status_end + 1)));
        login.state = state_of(*status, login.reason);
        if (login.state == Peer_Login_State::ok) login.reason.clear();
        seen.insert_or_assign(login.host, std::move(login));
    }
    std::vector<Peer_Login> logins;
    for (const auto &peer : peers) {
        if (auto it = seen.find(peer); it != seen.end()) {
            logins.push_back(it->second);
        } else {
            logins.push_back({peer, Peer_Login_State::unreachable, "no answer"});
        }
    }
    return logins;
}
