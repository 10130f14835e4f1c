// Account and host list: check_configs, check_credential, get_credential_from_input.
#include "settings/credentials.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "base/exit_request.h"
#include "base/list_utils.h"
#include "base/shown_text.h"
#include "base/trim.h"
#include "global_var.h"
#include "log/logger.h"
#include "settings/config_lookup.h"
#include "settings/host_list.h"

namespace {

constexpr const char *kLocalHost = "127.0.0.1";
constexpr int kAnswerSeconds = 30;
constexpr std::size_t kMaxUserNameLength = 32;

// The name of the effective user, as `whoami` prints it; `error` says why when there is none.
std::optional<std::string> current_user_name(std::string &error) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    const uid_t uid = geteuid();
    const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (found) return std::string(found->pw_name);
    error = rc != 0 ? std::strerror(rc) : fmt::format("找不到用户ID {} 的用户", uid);
    return std::nullopt;
}

std::string invalid_user_name_message(std::string_view name) {
    return fmt::format("用户名{:?}{}不合法：须以小写字母或下划线开头，只含小写字母、数字、下划线和连字符，最长{}个字符",
                       name.substr(0, shown_end(name)), cut_note(name), kMaxUserNameLength);
}

[[noreturn]] void input_closed(Logger &logger) {
    logger.log(ERROR, "标准输入已关闭，无法读取账户信息");
    throw Exit_Request(1);
}

// One line typed with echo off; the terminal does not echo its line end, so one is printed.
std::string read_secret(Logger &logger, const Terminal_Io &terminal, std::string_view prompt) {
    // Echo goes off before the prompt shows, so an answer typed at once is never echoed.
    terminal.set_echo(false);
    terminal.write(prompt);
    for (;;) {
        Terminal_Io::Read read = terminal.read_line(kAnswerSeconds);
        if (read.status == Terminal_Io::Status::Timed_Out) continue;
        terminal.set_echo(true);
        terminal.write("\n");
        if (read.status == Terminal_Io::Status::Closed) input_closed(logger);
        return std::move(read.line);
    }
}

std::vector<std::string> configured_hosts(const std::string &config_file) {
    const auto value = get_config(config_file, "base", "hosts");
    std::vector<std::string> hosts = split_host_value(value.value_or(kLocalHost));
    if (hosts.empty() || global_var.local_test) hosts = {kLocalHost};
    return hosts;
}

}  // namespace

bool is_valid_user_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxUserNameLength) return false;
    const auto small_or_underscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    if (!small_or_underscore(name.front())) return false;
    for (char c : name)
        if (!small_or_underscore(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    return true;
}

Run_Account check_configs(Logger &logger, const std::string &config_file, const Terminal_Io &terminal,
                          const Name_Resolver &resolve) {
    Run_Account out;
    // An absent key counts as empty: the current user, and a password asked on the terminal.
    out.account.user_name = get_config(config_file, "base", "user_name").value_or("");
    if (out.account.user_name.empty()) {
        std::string error;
        auto user = current_user_name(error);
        if (!user) {
            logger.logf(ERROR, "无法获取当前用户名: {}", error);
            throw Exit_Request(1);
        }
        out.account.user_name = std::move(*user);
        logger.logf(INFO, "使用系统用户名: {}", out.account.user_name);
        logger.logf(WARNING, "配置获取用户账号失败，采用当前账号: {}", out.account.user_name);
    }
    if (!is_valid_user_name(out.account.user_name)) {
        logger.log(ERROR, invalid_user_name_message(out.account.user_name));
        throw Exit_Request(1);
    }

    out.account.password = get_config(config_file, "base", "user_passwd").value_or("");
    if (out.account.password.empty()) {
        logger.log(WARNING, "从配置文件获取用户密码失败！");
        out.account.password = read_secret(logger, terminal, "[INPUT] 配置中用户密码不能为空，请输入");
    }

    const std::vector<std::string> entries = configured_hosts(config_file);
    // The host list comes from the configuration: long values are cut (base/shown_text.h).
    logger.logf(DEBUG, "配置 hosts: {}", shown_text(format_list(entries), 1024));
    Host_List hosts = resolve_host_list(logger, entries, resolve);
    if (!hosts.names.empty()) logger.logf(DEBUG, "主机地址: {}", shown_text(format_list(hosts.addresses), 1024));
    out.hosts = std::move(hosts.addresses);
    out.host_names = std::move(hosts.names);
    return out;
}

int &login_attempt_counter() {
    static int attempts = 0;
    return attempts;
}

Account check_credential(Logger &logger, Account account, const std::string &host, const Login_Attempt &login,
                         const std::function<Account()> &ask_account) {
    for (;;) {
        const std::optional<std::string> failure = login(account, host);
        if (!failure) return account;
        const int attempts = ++login_attempt_counter();
        if (failure->find("password refused") == std::string::npos) {
            logger.logf(ERROR, "ssh连接失败，失败原因：{}", *failure);
            throw Exit_Request(1);
        }
        if (attempts >= 3) {
            logger.log(ERROR, "三次尝试密码均错误");
            throw Exit_Request(1);
        }
        logger.log(ERROR, attempts == 1 ? "配置文件中账户密码错误，请重新输入" : "输入账户密码错误，请重新输入");
        account = ask_account();
    }
}

Account get_credential_from_input(Logger &logger, const Terminal_Io &terminal) {
    Account account;
    for (;;) {
        terminal.write("\r[INPUT] 请输入测试账号用户名： ");
        const Terminal_Io::Read read = terminal.read_line(kAnswerSeconds);
        if (read.status == Terminal_Io::Status::Timed_Out) continue;
        if (read.status == Terminal_Io::Status::Closed) input_closed(logger);
        const std::string_view name = trim(read.line);
        if (name.empty()) {
            logger.log(ERROR, "用户名不能为空，请重新输入！");
        } else if (!is_valid_user_name(name)) {
            logger.log(ERROR, invalid_user_name_message(name));
        } else {
            account.user_name = name;
            break;
        }
    }
    logger.logf(DEBUG, "用户输入的用户名为：{}", account.user_name);

    for (;;) {
        terminal.set_echo(false);
        terminal.write("[INPUT] 请输入测试账号密码： \n");
        const Terminal_Io::Read read = terminal.read_line(kAnswerSeconds);
        if (read.status == Terminal_Io::Status::Timed_Out) continue;
        if (read.status == Terminal_Io::Status::Closed) {
            terminal.set_echo(true);
            input_closed(logger);
        }
        const std::string_view password = trim(read.line);
        if (!password.empty()) {
            account.password = password;
            break;
        }
        terminal.set_echo(true);
        logger.log(ERROR, "密码不能为空，请重新输入！");
    }
    terminal.set_echo(true);
    logger.log(INFO, "账户密码已输入");
    return account;
}
