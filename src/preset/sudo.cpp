// The sudo step of the node preset: Multi_Executor::_set_up_sudo_auth and set_up_sudo.
//
// A probe shows whether sudo asks for anything. When it asks for the password or refuses, the
// account's password opens a root shell ("sudo su"), which adds the account to the group "sudo"
// and writes the drop-in "/etc/sudoers.d/{user}" granting password-less sudo. The root shell is
// not left: the caller's further commands on this session run as root.
#include <fmt/format.h>

#include <chrono>

#include "executor/multi_executor.h"
#include "preset/steps.h"
#include "preset/waits.h"
#include "settings/credentials.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kShortWait = 1s;

// Ctrl-C until the account's prompt is back: one that reaches sudo while it is still setting up
// its password prompt is lost, and "sudo su" typed into a sudo that still waits would be too.
void interrupt(Session &session) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        session.send_control('c');
        if (!session.wait_prompt(kShortWait)) continue;
        if (attempt == 0) return;
        // A late Ctrl-C may have reached the shell and left a prompt of its own: read past it, so
        // that no later wait takes it for the end of its command.
        session.send_line("echo qk-interrupt-do''ne");
        session.expect({"qk-interrupt-done"});
        session.wait_prompt();
        return;
    }
}

void log_sudo_command(const Preset_Account &account, std::string_view command) {
    account.run.logger.logf(DEBUG, "[{}] _set_up_sudo_auth执行：['{}']", account.host, command);
}

// "sudo su" until the root shell answers: the password prompt is answered once; a second one
// means the password was refused, and the account's own prompt means sudo gave up.
void open_root_shell(const Preset_Account &account, Session &session) {
    log_sudo_command(account, "sudo su");
    session.send_line("sudo su");
    bool answered = false;
    for (;;) {
        const Wait_End end = expect_or_prompt(session, {PASSWORD_PROMPT, ROOT_PROMPT, TIME_OUT},
                                              short_wait_limit(kShortWait), session.prompt_pattern(), account.host,
                                              "sudo su");
        if (end.index == 1) return;
        if (end.index == 0 && !answered) {
            session.send_line(account.run.passwd);
            answered = true;
            continue;
        }
        if (end.index == 0) {
            // Never answer twice: the same password would only be refused again.
            interrupt(session);
            throw Session_Error("sudo再次要求输入密码：密码被拒绝");
        }
        if (end.at_prompt) throw Session_Error("sudo su没有进入root shell，已回到用户的提示符");
        throw Session_Error(
            fmt::format("节点在{}秒内没有应答：sudo su既没有要求输入密码，也没有进入root shell",
                        short_wait_limit(kShortWait).count()));
    }
}

}  // namespace

Sudo_Outcome set_up_sudo(const Preset_Account &account, Session &session) {
    const std::string &host = account.host;
    try {
        const std::string probe = "sudo ls /root >/dev/null 2>&1";
        log_sudo_command(account, probe);
        session.send_line(probe);
        const Wait_End end = expect_or_prompt(session, {END_OF_SESSION, TIME_OUT, "[P|p]assword", "Permission denied"},
                                              short_wait_limit(kShortWait), session.prompt_pattern(), host,
                                              "sudo probe");
        // Sudo asked for nothing (or the probe is done): the account already has password-less sudo.
        if (end.index == 0 || end.index == 1) return Sudo_Outcome::Already_Passwordless;
        // The probe must be over before "sudo su" is typed, and its prompt gone from the output.
        if (end.index == 2) {
            account.run.logger.logf(DEBUG, "[{}] 检测到未配置免密sudo，将尝试配置", host);
            interrupt(session);
        } else {
            account.run.logger.logf(DEBUG, "[{}] 检测到无sudo权限，将尝试配置", host);
            settle(session);
        }

        open_root_shell(account, session);
        account.run.logger.logf(DEBUG, "[{}] _set_up_sudo_auth执行：['sudo su']完毕", host);

        const std::string add_to_sudo = fmt::format("sudo usermod -aG sudo {}", account.run.user_name);
        log_sudo_command(account, add_to_sudo);
        session.send_line(add_to_sudo);
        session.expect({ROOT_PROMPT});

        const std::string drop_in =
            fmt::format("echo '{0} ALL=(ALL:ALL) NOPASSWD:ALL' > /etc/sudoers.d/{0}", account.run.user_name);
        session.send_line(drop_in);
        log_sudo_command(account, drop_in);
        session.expect({ROOT_PROMPT});
        return Sudo_Outcome::Root_Shell;
    } catch (const Session_Error &e) {
        account.run.logger.logf(ERROR, "[{}] pre_set 配置sudo权限失败！错误为：{}===========", host, e.what());
        return Sudo_Outcome::Failed;
    }
}

bool Multi_Executor::_set_up_sudo_auth(Session &session, const std::string &host) {
    if (!is_valid_user_name(context.user_name)) {
        logger.log(ERROR, invalid_name_text(host, "用户名", context.user_name));
        return false;
    }
    const Preset_Account account{context, host};
    return set_up_sudo(account, session) != Sudo_Outcome::Failed;
}
