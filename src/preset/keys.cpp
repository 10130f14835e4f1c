// The key step of the node preset: every host can log in to every other host by key.
//
// Towards each other host H: prove that H is reachable from this host (a login, then a hop to
// H), make sure this host has a key pair, tighten ~/.ssh with sudo, and offer the public key to H
// with ssh-copy-id, answering its questions. Whether the key arrived is checked later by the
// pre-check's key logins, not here.
#include <fmt/format.h>

#include <chrono>

#include "base/list_utils.h"
#include "base/ip_utils.h"
#include "base/reply.h"
#include "global_var.h"
#include "preset/steps.h"
#include "preset/waits.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kQuestionWait = 1s;
constexpr auto kKeyGenerationWait = 180s;

class Key_Steps {
  public:
    Key_Steps(const Preset_Account &account, Session &session) : account_(account), session_(session) {}

    // Sends a command of this step, logged first, and waits for its prompt; returns the reply.
    std::string run(const std::string &command) {
        log_command(command);
        return send_command(session_, command, On_Timeout::Partial);
    }

    void log_command(const std::string &command) {
        account_.run.logger.logf(DEBUG, "[{}] _try_preset_env执行{}", account_.host, command);
    }

    void send(const std::string &command) {
        log_command(command);
        session_.send_line(command);
    }

    void ensure_key_pair() {
        if (reply_last_line(run("ls ~/.ssh/id_rsa.pub >/dev/null 2>&1; echo $?")) == "0") return;
        std::string generate;
        if (reply_last_line(run("ls ~/.ssh/id_rsa > /dev/null 2>&1; echo $?")) == "0") {
            account_.run.logger.logf(DEBUG, "[{}] 用私钥生成公钥", account_.host);
            generate = "ssh-keygen -y -f ~/.ssh/id_rsa > ~/.ssh/id_rsa.pub; echo $?";
        } else {
            account_.run.logger.logf(DEBUG, "[{}] 生成新的私钥，公钥", account_.host);
            generate = "ssh-keygen -P \"\" -f ~/.ssh/id_rsa; echo $?";
        }
        // Making a key is CPU work on the node, slow when many nodes share their processors: it
        // gets a wait of its own, and a reply cut off by that wait is never read as the status.
        log_command(generate);
        session_.send_line(generate);
        if (!session_.wait_prompt(kKeyGenerationWait))
            throw Preset_Error(fmt::format("[{}] 生成公钥失败!错误为ssh-keygen在{}秒内没有结束", account_.host,
                                           kKeyGenerationWait.count()));
        const std::string status = reply_last_line(session_.text_before());
        if (status != "0") throw Preset_Error(fmt::format("[{}] 生成公钥失败!错误为{}", account_.host, status));
    }

    // One command at a time: sudo relays the terminal's input to the command it runs, so a line
    // typed ahead while the first runs would be swallowed by it.
    void tighten_permissions() {
        run("sudo chmod 700 ~/.ssh");
        run("sudo chmod 644 ~/.ssh/authorized_keys");
    }

    // The question may take longer than a second on a busy host (ssh-copy-id first tries the key
    // itself); unanswered, the key would never be copied and the next line would land in its
    // password prompt. Since the prompt shows when ssh-copy-id has finished without a question,
    // the wait lasts until a question or the prompt comes (the session's timeout bounds it).
    // With fixed waits it lasts one second.
    void copy_key_to(const std::string &other) {
        send(copy_id_command(other, global_var.ssh_port));
        const Wait_End end = expect_or_prompt(session_, {"yes/no", PASSWORD_PROMPT, END_OF_SESSION, TIME_OUT},
                                              short_wait(), session_.prompt_pattern(), account_.host, "ssh-copy-id");
        if (end.index == 0) {
            // After "yes" a key that is already there ends the copy without a password question:
            // the prompt coming back is its normal end.
            session_.send_line("yes");
            std::vector<ExpectEntry> after_yes{PASSWORD_PROMPT};
            if (const std::string prompt = session_.prompt_pattern(); !prompt.empty()) after_yes.emplace_back(prompt);
            if (session_.expect(after_yes) == 0) answer_password();
        } else if (end.index == 1) {
            answer_password();
        }
        // End of session or time-out: nothing was asked within the wait.
    }

  private:
    static Wait_Timeout short_wait() { return early_ends_enabled() ? Wait_Timeout() : Wait_Timeout(kQuestionWait); }

    // After the password the key is being copied: the session must stay until the copy is done
    // (dropping it would end the copy half-way), so this wait too lasts until the prompt.
    void answer_password() {
        session_.send_line(account_.run.passwd);
        expect_or_prompt(session_, {END_OF_SESSION, TIME_OUT}, short_wait(), session_.prompt_pattern(), account_.host,
                         "ssh-copy-id password");
    }

    const Preset_Account &account_;
    Session &session_;
};

}  // namespace

std::string copy_id_command(const std::string &other, int port) {
    // The key goes through the same door as every login of the run: inside a container port 22
    // may be the host machine's own SSH server, another account's.
    if (port == 22) return "ssh-copy-id " + other;
    return fmt::format("ssh-copy-id -p {} {}", port, other);
}

std::unique_ptr<Session> distribute_keys(const Preset_Account &account, const std::vector<std::string> &hosts,
                                         bool with_sudo) {
    std::unique_ptr<Session> session;
    for (const auto &other : walk_order(hosts, account.host)) {
        // The address goes into a command line below; the host list holds checked addresses only.
        if (!is_ipv4(other)) throw Preset_Error(fmt::format("[{}] 无效的IP地址格式: {:?}", account.host, other));
        {
            auto check = make_session();
            check->login(account.host, account.run.user_name, account.run.passwd, global_var.ssh_port);
            check->login(other, account.run.user_name, account.run.passwd, global_var.ssh_port, true, true);
            account.run.logger.logf(DEBUG, "[{}] ssh到[{}]成功！", account.host, other);
        }

        auto next = make_session();
        wrap_login(*next, account.host, account.run.user_name, account.run.passwd);
        session = std::move(next);

        Key_Steps steps(account, *session);
        steps.ensure_key_pair();
        if (with_sudo) steps.tighten_permissions();
        steps.copy_key_to(other);
    }
    return session;
}
