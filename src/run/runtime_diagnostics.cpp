// print_runtime_env: what the operator sees when a host was slow to take the environment block.
// The local commands run attached to the operator's terminal; their output is not logged.
#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "base/ip_utils.h"
#include "base/shell_quote.h"
#include "global_var.h"
#include "log/log_dir.h"
#include "platform/process.h"
#include "remote/host_keys.h"
#include "remote/session_factory.h"
#include "run/remote_env.h"
#include "settings/credentials.h"
#include "ui/console.h"

namespace {

void say(const char *line) {
    console_write(stdout, std::string(line) + "\n");
}

std::string transcript_path() {
    return stamped_log_path("ssh_debug_", ".log");
}

}  // namespace

void print_runtime_env(const std::string &host, const std::string &user_name, const std::string &passwd) {
    say("print run env");
    say("Top 10 cpu consumed process:");
    run_in_terminal("ps -eo pid,user,%cpu,%mem,args --sort=-%cpu | head -n 11");
    say("GPU:");
    run_in_terminal("qk-smi");
    say("SSH:");
    try {
        // The transcript holds what the host sent during the login; the password is sent, never
        // received, so it cannot reach the file.
        auto session = make_session();
        session->set_transcript(transcript_path());
        wrap_login(*session, host, user_name, passwd);
    } catch (const Login_Error &e) {
        // A failing login is one more finding of the diagnostics, never the end of the run.
        say(fmt::format("SSH登录失败：{}", e.what()).c_str());
    } catch (const Session_Error &e) {
        say(fmt::format("SSH登录失败：{}", e.what()).c_str());
    }
    // Both go into a shell line: they were validated when the account and the host list were
    // read, and are checked again here so that nothing else can reach the shell.
    if (!is_valid_user_name(user_name) || !is_ipv4(host)) return;
    std::string trust;  // the run's own known-hosts file, as for every login of the tool
    for (const auto &option : known_hosts_options(global_var.known_hosts_file)) trust += shell_quote(option) + " ";
    run_in_terminal(
        fmt::format("ssh -q -vvv {}-o StrictHostKeyChecking=accept-new {}@{} pwd 2>&1 | ts", trust, user_name, host));
}
