// The key step of the node preset: every host can log in to every other host by key.
//
// It runs in three rounds, each on every host at once, so that no round waits on another host's
// progress and nothing grows with the number of hosts on the head node but the key list:
//   gather  make sure the host has a key pair, tighten ~/.ssh with sudo, read the public key;
//   spread  add the other hosts' public keys that are missing to the host's authorized_keys;
//   check   from the host itself, try a key login to every other host, a few at a time.
// No password travels between hosts and nothing waits a fixed time. On a home that several hosts
// share (an NFS home) gather and spread run once, on the first of them (preset.cpp); every host
// still checks its own logins.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/ip_utils.h"
#include "base/list_utils.h"
#include "base/reply.h"
#include "executor/host_tables.h"
#include "global_var.h"
#include "parse/peer_logins.h"
#include "parse/public_keys.h"
#include "preset/steps.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kKeyGenerationWait = 180s;

// Every command of the step is logged before it is sent. A command that carries a list in a
// here-document (keys, peers) is logged by its first line and the length of the list.
void log_command(const Preset_Account &account, const std::string &command) {
    const auto end = command.find('\n');
    if (end == std::string::npos) {
        account.run.logger.logf(DEBUG, "[{}] _try_preset_env执行{}", account.host, command);
        return;
    }
    const auto lines = std::count(command.begin(), command.end(), '\n') - 1;
    account.run.logger.logf(DEBUG, "[{}] _try_preset_env执行{} ...({}行)", account.host, command.substr(0, end), lines);
}

std::string run(const Preset_Account &account, Session &session, const std::string &command) {
    log_command(account, command);
    return send_command(session, command, On_Timeout::Partial);
}

void ensure_key_pair(const Preset_Account &account, Session &session) {
    if (reply_last_line(run(account, session, "ls ~/.ssh/id_rsa.pub >/dev/null 2>&1; echo $?")) == "0") return;
    std::string generate;
    if (reply_last_line(run(account, session, "ls ~/.ssh/id_rsa > /dev/null 2>&1; echo $?")) == "0") {
        account.run.logger.logf(DEBUG, "[{}] 用私钥生成公钥", account.host);
        generate = "ssh-keygen -y -f ~/.ssh/id_rsa > ~/.ssh/id_rsa.pub; echo $?";
    } else {
        account.run.logger.logf(DEBUG, "[{}] 生成新的私钥，公钥", account.host);
        generate = "ssh-keygen -P \"\" -f ~/.ssh/id_rsa; echo $?";
    }
    // Making a key is CPU work on the node, slow when many nodes share their processors: it gets
    // a wait of its own, and a reply cut off by that wait is never read as the status.
    log_command(account, generate);
    session.send_line(generate);
    if (!session.wait_prompt(kKeyGenerationWait))
        throw Preset_Error(fmt::format("[{}] 生成公钥失败!错误为ssh-keygen在{}秒内没有结束", account.host,
                                       kKeyGenerationWait.count()));
    const std::string status = reply_last_line(session.text_before());
    if (status != "0") throw Preset_Error(fmt::format("[{}] 生成公钥失败!错误为{}", account.host, status));
}

// The other hosts in the order this host walks them, each checked before it reaches a command.
std::vector<std::string> peers_of(const Preset_Account &account) {
    std::vector<std::string> peers = walk_order(account.run.hosts, account.host);
    for (const auto &peer : peers)
        if (!is_ipv4(peer)) throw Preset_Error(fmt::format("[{}] 无效的IP地址格式: {:?}", account.host, peer));
    return peers;
}

}  // namespace

std::string gather_public_key(const Preset_Account &account, bool with_sudo) {
    auto session = make_session();
    wrap_login(*session, account.host, account.run.user_name, account.run.passwd);
    ensure_key_pair(account, *session);
    if (with_sudo) {
        // One command at a time: sudo relays the terminal's input to the command it runs, so a
        // line typed ahead while the first runs would be swallowed by it.
        run(account, *session, "sudo chmod 700 ~/.ssh");
        run(account, *session, "sudo chmod 644 ~/.ssh/authorized_keys");
    }
    const std::string key = reply_last_line(run(account, *session, "cat ~/.ssh/id_rsa.pub"));
    if (!is_public_key_line(key)) throw Preset_Error(fmt::format("[{}] 公钥格式无效！", account.host));
    return key;
}

void spread_public_keys(const Preset_Account &account, Session &session, const std::vector<std::string> &keys) {
    if (keys.empty()) return;
    const std::string command = add_keys_command(keys);
    log_command(account, command);
    const std::string reply = send_command(session, command, On_Timeout::Fail);
    if (const std::string status = reply_last_line(reply); status != "0")
        throw Preset_Error(fmt::format("[{}] 添加公钥失败!错误为{}", account.host, status));
}

void check_peer_logins(const Preset_Account &account, Session &session) {
    const std::vector<std::string> peers = peers_of(account);
    if (peers.empty()) return;
    const std::string command = peer_login_command(peers, global_var.ssh_port);
    log_command(account, command);
    session.send_line(command);
    if (!session.wait_prompt(peer_login_wait(peers.size())))
        throw Preset_Error(fmt::format("[{}] 节点间ssh检查在{}秒内没有结束", account.host,
                                       peer_login_wait(peers.size()).count()));
    const std::string reply = session.text_before();
    // The pre-check's SSH item of this run reads the same answer instead of logging in again.
    all_peer_logins.set(account.host, reply);
    std::vector<std::string> in_list_order = account.run.hosts;
    std::erase(in_list_order, account.host);
    for (const auto &login : read_peer_logins(reply, in_list_order)) {
        switch (login.state) {
            case Peer_Login_State::ok:
                account.run.logger.logf(DEBUG, "[{}] ssh到[{}]成功！", account.host, login.host);
                break;
            case Peer_Login_State::refused:
                // Reachable: the pre-check reports the key login that does not work.
                account.run.logger.logf(DEBUG, "[{}] ssh到[{}]未能用密钥登录：{}", account.host, login.host,
                                        login.reason);
                break;
            case Peer_Login_State::unreachable:
                throw Preset_Error(fmt::format("[{}] ssh到[{}]失败！{}", account.host, login.host, login.reason));
        }
    }
}
