// The node preset, Multi_Executor::_try_preset_env: basic tools and the remote log root, sudo,
// the configured groups, keys between all hosts and bash as login shell, so that later phases run
// unattended. The sudo and key steps are in sudo.cpp and keys.cpp. Over all hosts it runs in
// rounds (_run_preset): the keys of every host are gathered before any is spread.
//
// The account's name and the group names go into command lines, so they are checked first; the
// password is only ever typed as the answer to a password prompt and never logged.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <typeinfo>

#include "base/list_utils.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/host_tables.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "preset/steps.h"
#include "preset/waits.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"
#include "settings/config_lookup.h"
#include "settings/credentials.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kGroupWait = 1s;
constexpr auto kLoginShellWait = 10s;
constexpr auto kEchoOffDelay = 100ms;

// The reply as the preset logs it: stripped and cut into lines.
std::vector<std::string> reply_lines(std::string_view reply) {
    std::vector<std::string> lines = split(trim(reply), "\n");
    for (auto &line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

std::string error_kind(const std::exception &error) {
    if (dynamic_cast<const Preset_Error *>(&error)) return "Preset_Error";
    if (dynamic_cast<const Login_Error *>(&error)) return "Login_Error";
    if (dynamic_cast<const Session_Error *>(&error)) return "Session_Error";
    return typeid(error).name();
}

class Preset {
  public:
    Preset(const Preset_Account &account, const std::string &local_log_dir)
        : account_(account), local_log_dir_(local_log_dir) {}

    // Steps 1 to 4: a command on the first session, its reply logged.
    std::string basic(Session &session, const std::string &command) {
        std::string reply = send_command(session, command, On_Timeout::Partial);
        account_.run.logger.logf(DEBUG, "[{}] _try_preset_env执行：{}", account_.host, format_list(reply_lines(reply)));
        return reply;
    }

    // True when the tool is installed; the exit status after "; echo $?" must be a number.
    bool installed(Session &session, const std::string &tool) {
        const auto lines = split(trim(basic(session, fmt::format("which {}; echo $?", tool))), "\n");
        const auto status = to_int(lines.back());
        if (!status)
            throw Preset_Error(
                fmt::format("[{}] 无法识别的返回值：{:?}", account_.host, std::string(trim(lines.back()))));
        if (*status == 0) return true;
        account_.run.logger.logf(ERROR, "[{}] 基础环境{}未安装！", account_.host, tool);
        return false;
    }

    // The configured groups, checked before any of them reaches a command line.
    std::vector<std::string> groups() {
        const auto value = get_config(local_log_dir_ + "/config.ini", "global", "groups");
        if (!value) throw Preset_Error(fmt::format("[{}] 配置文件中未找到groups！", account_.host));
        std::vector<std::string> groups = split_host_value(*value);
        for (const auto &group : groups)
            if (!is_valid_user_name(group))
                throw Preset_Error(invalid_name_text(account_.host, "组名", group));
        return groups;
    }

    // `prompt` is the pattern of the shell the session is in (a root shell after "sudo su").
    void add_groups(Session &session, const std::string &prompt) {
        const std::vector<std::string> list = groups();
        account_.run.logger.logf(DEBUG, "[{}] 将添加用户 {} 到组 {}", account_.host, account_.run.user_name,
                                 format_list(list));
        for (const auto &group : list) {
            if (global_var.in_docker && group == "docker") continue;
            const std::string command = fmt::format("sudo usermod -aG {} {}", group, account_.run.user_name);
            account_.run.logger.logf(DEBUG, "[{}] 配置组：{}", account_.host, command);
            session.send_line(command);
            const Wait_End end = expect_or_prompt(session, {END_OF_SESSION, TIME_OUT, "does not exist"},
                                                  short_wait_limit(kGroupWait),
                                                  prompt, account_.host, "group");
            if (end.index == 2) throw Preset_Error(fmt::format("[{}] 组 {} 不存在！", account_.host, group));
        }
    }

    void set_login_shell(Session &session) {
        session.send_line("chsh -s /bin/bash");
        const auto start = std::chrono::steady_clock::now();
        const std::size_t index = session.expect({PASSWORD_PROMPT, "[#$]", END_OF_SESSION, TIME_OUT},
                                                 std::chrono::milliseconds(kLoginShellWait));
        record_wait(account_.host, "chsh", std::chrono::steady_clock::now() - start,
                    index == 3 ? "time-out" : "answer");
        account_.run.logger.logf(DEBUG, "[{}] chsh return expect:{}", account_.host, index);
        if (index != 0) return;
        // chsh asks through PAM, which prints its prompt before it turns the echo off and flushes
        // the input: a password typed at once could be echoed and then discarded.
        std::this_thread::sleep_for(kEchoOffDelay);
        session.send_line(account_.run.passwd);
        // Dropping the session at once could end chsh before it has changed the shell.
        settle(session, std::chrono::milliseconds(kLoginShellWait));
    }

  private:
    const Preset_Account &account_;
    const std::string &local_log_dir_;
};

// Runs one round of the preset for one host: every error ends the host's preset with its lines.
bool preset_round(Multi_Executor &executor, const std::string &host, const std::function<bool()> &round) {
    try {
        return round();
    } catch (const std::exception &e) {
        executor.logger.logf(DEBUG, "[{}] _try_preset_env: {}: {}", host, error_kind(e), e.what());
        executor.logger.logf(ERROR, "[{}] preset 配置环境失败！错误为：{}", host, e.what());
        return false;
    }
}

bool alone(const Run_Context &run, const std::string &host) {
    return std::all_of(run.hosts.begin(), run.hosts.end(), [&host](const std::string &h) { return h == host; });
}

// The public keys of the hosts other than `host`, in host-list order, each once: hosts that share
// a home share its key, and that key is among them when `host` shares its home with another.
std::vector<std::string> keys_of_others(const Run_Context &run, const std::string &host,
                                        const std::map<std::string, std::string> &keys) {
    std::vector<std::string> others;
    for (const auto &other : run.hosts)
        if (other != host)
            if (auto it = keys.find(other); it != keys.end())
                if (std::find(others.begin(), others.end(), it->second) == others.end()) others.push_back(it->second);
    return others;
}

// Every host's public key: a host that shares its home with the host writing there has that
// host's key. Hosts whose writer gave no key have none.
std::map<std::string, std::string> keys_by_home(const Run_Context &run, std::map<std::string, std::string> keys) {
    for (const auto &host : run.hosts) {
        const std::string writer = home_writer(host);
        if (writer == host) continue;
        if (auto it = keys.find(writer); it != keys.end()) keys[host] = it->second;
    }
    return keys;
}

}  // namespace

// Steps 1 to 6 and the gathering of the host's public key into `keys`.
bool Multi_Executor::_preset_until_keys(const std::string &host, Host_Table<std::string> &keys) {
    return preset_round(*this, host, [&] {
        const Preset_Account account{context, host};
        Preset preset(account, context.log_dir);
        if (!is_valid_user_name(context.user_name))
            throw Preset_Error(invalid_name_text(host, "用户名", context.user_name));

        auto first = make_session();
        wrap_login(*first, host, context.user_name, context.passwd);
        if (!preset.installed(*first, "ssh")) return false;
        if (!preset.installed(*first, "scp")) return false;
        const std::string log_root = reply_last_line(preset.basic(*first, "echo $HOME")) + "/inspector_logs";
        const std::string dir = shell_quote(log_root);
        // Private like the local log root: what the tests leave there is the account's own.
        preset.basic(*first, fmt::format("if [ ! -d {} ]; then mkdir -p -m 700 {}; fi", dir, dir));

        const Sudo_Outcome sudo = set_up_sudo(account, *first);
        if (sudo == Sudo_Outcome::Failed) {
            logger.logf(WARNING, "[{}] 配置免密sudo权限失败！", host);
            set_passwordless_sudo(false);
            add_no_sudo_privilege_ip(host);
        } else {
            preset.add_groups(*first, sudo == Sudo_Outcome::Root_Shell ? ROOT_PROMPT : first->prompt_pattern());
        }
        if (alone(context, host)) {
            // No other host: no keys to exchange, and the login shell changes on this session.
            preset.set_login_shell(*first);
            logger.logf(DEBUG, "[{}] preset 配置环境成功！", host);
            return true;
        }
        // One key pair and one authorized_keys per home: a home shared with hosts before this
        // one in the host list is the first one's to prepare.
        if (const std::string writer = home_writer(host); writer != host) {
            logger.logf(DEBUG, "[{}] 与{}共享家目录，ssh密钥对和authorized_keys由{}配置", host, writer, writer);
            return true;
        }
        keys.set(host, gather_public_key(account, sudo != Sudo_Outcome::Failed));
        return true;
    });
}

// The other hosts' keys into this host's authorized_keys.
bool Multi_Executor::_preset_spread_keys(const std::string &host, const std::map<std::string, std::string> &keys,
                                         Host_Table<std::shared_ptr<Session>> &open) {
    return preset_round(*this, host, [&] {
        const std::string writer = home_writer(host);
        if (writer != host && keys.count(host) == 0)
            throw Preset_Error(fmt::format("[{}] 共享家目录的节点{}未能配置ssh密钥", host, writer));
        // The authorized_keys of a shared home is written by its writer alone; the other hosts
        // sharing it only keep a session for their last round.
        const std::vector<std::string> others = writer == host ? keys_of_others(context, host, keys)
                                                               : std::vector<std::string>{};
        if (writer == host && others.empty()) return true;
        std::shared_ptr<Session> session = make_session();
        wrap_login(*session, host, context.user_name, context.passwd);
        spread_public_keys({context, host}, *session, others);
        open.set(host, std::move(session));
        return true;
    });
}

// Once every host holds the keys: the key logins to the other hosts, then the login shell. The
// session comes from the spreading round when it left one: every host starts its key logins at
// once, and a shell started then, on a host that shares its CPUs with the others, may not
// answer in time.
bool Multi_Executor::_preset_after_keys(const std::string &host, Host_Table<std::shared_ptr<Session>> &open) {
    return preset_round(*this, host, [&] {
        const Preset_Account account{context, host};
        std::shared_ptr<Session> session;
        open.update(host, [&](std::shared_ptr<Session> &kept) { session = std::move(kept); });
        if (!session) {
            session = make_session();
            wrap_login(*session, host, context.user_name, context.passwd);
        }
        check_peer_logins(account, *session);
        Preset(account, context.log_dir).set_login_shell(*session);
        logger.logf(DEBUG, "[{}] preset 配置环境成功！", host);
        return true;
    });
}

bool Multi_Executor::_try_preset_env(const std::string &host) {
    Host_Table<std::string> keys;
    if (!_preset_until_keys(host, keys)) return false;
    if (alone(context, host)) return true;
    Host_Table<std::shared_ptr<Session>> open;
    return _preset_spread_keys(host, keys.snapshot(), open) && _preset_after_keys(host, open);
}

bool Multi_Executor::_run_preset() {
    if (context.hosts.size() <= 1)
        return _multiple_wait([this](const std::string &host) { return _try_preset_env(host); });
    // Each round ends on every host before the next starts: a key is spread only once every
    // host has made its own, and logins are checked only once every host holds the keys.
    Host_Table<std::string> keys;
    Host_Table<bool> prepared;
    const bool gathered = _multiple_wait([&](const std::string &host) {
        const bool ok = _preset_until_keys(host, keys);
        prepared.set(host, ok);
        return ok;
    });
    const std::map<std::string, std::string> all_keys = keys_by_home(context, keys.snapshot());
    Host_Table<bool> spread;
    Host_Table<std::shared_ptr<Session>> open;
    const bool spread_all = _multiple_wait([&](const std::string &host) {
        if (!prepared.get(host).value_or(false)) return false;  // its failure is logged already
        const bool ok = _preset_spread_keys(host, all_keys, open);
        spread.set(host, ok);
        return ok;
    });
    const bool done = _multiple_wait([&](const std::string &host) {
        return spread.get(host).value_or(false) && _preset_after_keys(host, open);
    });
    return gathered && spread_all && done;
}
