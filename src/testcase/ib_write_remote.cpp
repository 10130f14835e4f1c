// IB_Write_Test on the wire: which session serves a host, checked execution, the background
// server, the tool command and the RoCE address of a device.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/reply.h"
#include "parse/ib_write_result.h"
#include "remote/remote_command.h"
#include "testcase/ib_write.h"

namespace {

// A line whose output cannot be mistaken for its own echo ("$((6*7))" is echoed as typed and
// printed as 42): waiting for that output brings a shell back in step whatever it printed before.
constexpr const char *SYNC_ECHO = "echo ib_write_sync_$((6*7))";
constexpr const char *SYNC_TEXT = "ib_write_sync_42";

// Without a time limit a client still gets a finite wait; a prompt that does not come back by
// then counts as the client's failure.
constexpr std::chrono::seconds CLIENT_WAIT_WITHOUT_LIMIT{600};
// With a time limit the tool is stopped by `timeout`, so its status arrives within the limit.
constexpr std::chrono::seconds CLIENT_WAIT_BEYOND_LIMIT{30};

// Sends `line` (which must print SYNC_TEXT last) and waits for its output and the prompt after it.
void send_and_sync(Session &session, const std::string &line) {
    session.send_line(line);
    const auto found = session.expect({SYNC_TEXT, END_OF_SESSION, TIME_OUT});
    if (found == 0) {
        session.wait_prompt();
    } else if (found == 2) {
        settle_at_prompt(session);
    }
}

}  // namespace

IB_Write_Test::Session_Use IB_Write_Test::connect_to_ssh(const std::string &host, Exec_Context &ctx) {
    sayf(ctx, DEBUG, "[{}] try use exist connection", host);
    Session_Use use;
    if (ctx.in_worker) {
        auto &slot = ctx.sessions[host];
        if (slot) {
            sayf(ctx, DEBUG, "[{}] connect to a exist ssh", host);
        } else {
            sayf(ctx, DEBUG, "[{}] connect first", host);
            slot = open_session(host);
        }
        use.session = slot.get();
    } else if (host == "localhost" || host == "127.0.0.1") {
        sayf(ctx, DEBUG, "[{}] connect to localhost", host);
        if (!local_session_) {
            sayf(ctx, DEBUG, "[{}] connect to localhost first", host);
            local_session_ = open_session(host);
        }
        use.session = local_session_.get();
    } else {
        sayf(ctx, DEBUG, "[{}] connect first but not in multiple thread", host);
        use.owned = open_session(host);
        use.session = use.owned.get();
    }
    return use;
}

long long IB_Write_Test::remote_exec_and_check_res(const std::string &host, const std::string &cmd, Exec_Context &ctx,
                                                   Wait_Timeout wait) {
    auto use = connect_to_ssh(host, ctx);
    Session &session = *use;
    session.send_line(cmd);
    if (!session.wait_prompt(wait)) {
        // An unfinished command is stopped and fails; what it printed is kept with its failure.
        session.send_control('c');
        const auto since = std::chrono::steady_clock::now();
        if (!session.wait_prompt()) throw Session_Error(unfinished_text(since));
    }
    const std::string output = without_timeout_words(trim(session.text_before()));
    const std::string status_text = without_job_notice(trim(send_command(session, "echo $?")));
    const long long status = status_of(status_text).value_or(-1);
    if (status != 0) {
        sayf(ctx, ERROR, "[{}] 执行 {}, 结果是 {}", host, cmd, status_text);
        ctx.error += output;
        return status;
    }
    ctx.output += output;
    return 0;
}

int IB_Write_Test::remote_server_exec(const std::string &host, const std::string &cmd, Exec_Context &ctx) {
    auto use = connect_to_ssh(host, ctx);
    Session &session = *use;
    session.send_line(cmd + " &");
    if (session.expect({"Waiting for client to connect", END_OF_SESSION, TIME_OUT}) == 0) {
        sayf(ctx, DEBUG, "[{}] Waiting for client to connect", host);
    } else {
        sayf(ctx, DEBUG, "[{}] start server failed", host);
    }
    // The shell's prompt may come before or after the server's text: get back in step, so the
    // next command's reply is its own.
    send_and_sync(session, SYNC_ECHO);
    return 0;
}

void IB_Write_Test::end_server(const std::string &host, Exec_Context &ctx) {
    // The server ends by itself once its client is done; one whose client failed early would
    // wait on. `%%` names the shell's one background job, whatever pid it had.
    auto use = connect_to_ssh(host, ctx);
    send_and_sync(*use, fmt::format("kill %% 2>/dev/null; wait 2>/dev/null; {}", SYNC_ECHO));
}

long long IB_Write_Test::write_bw_check(const std::string &host, const std::string &role, const std::string &device,
                                        const std::string &server_address, const std::string &gpu,
                                        const std::string &port, Exec_Context &ctx) {
    const bool server = role == "-s";
    const std::string command = write_bw_command(
        tool_, device, server ? std::nullopt : std::optional<std::string_view>(server_address), gpu, port);
    if (server) {
        ctx.output += fmt::format("[server_cmd]:{}\n", command);
        sayf(ctx, DEBUG, "[{}] [server] 执行 {}", host, command);
        return remote_server_exec(host, command, ctx);
    }
    ctx.output += fmt::format("[client_cmd]:{}\n", command);
    sayf(ctx, DEBUG, "[{}] [client] 执行 {}", host, command);
    return remote_exec_and_check_res(host, command, ctx, client_wait());
}

Wait_Timeout IB_Write_Test::client_wait() const {
    using std::chrono::milliseconds;
    const auto limit = has_time_limit(tool_) ? to_int(tool_.to_limit) : std::nullopt;
    if (!limit) return std::chrono::duration_cast<milliseconds>(CLIENT_WAIT_WITHOUT_LIMIT);
    constexpr long long YEAR = 365LL * 24 * 3600;  // keeps the sum far from overflowing
    return std::chrono::duration_cast<milliseconds>(std::chrono::seconds(std::min(*limit, YEAR)) +
                                                    CLIENT_WAIT_BEYOND_LIMIT);
}

std::optional<std::string> IB_Write_Test::roce_get_ip_from_dev(const std::string &host, const std::string &device) {
    {
        std::lock_guard lock(device_address_mutex_);
        if (auto it = device_addresses_.find({host, device}); it != device_addresses_.end()) return it->second;
    }
    auto session = open_session(host);
    // A command that prints nothing leaves only its echo: no line of output means no value.
    auto last_output = [](const std::string &reply) {
        const auto lines = reply_output_lines(reply);
        return lines.empty() ? std::string() : std::string(trim(lines.back()));
    };
    const std::string netdev = last_output(send_command(*session, device_netdev_command(device)));
    const std::string address =
        netdev.empty() ? std::string() : last_output(send_command(*session, netdev_address_command(netdev)));
    const auto found = address.empty() ? std::nullopt : std::optional<std::string>(address);
    std::lock_guard lock(device_address_mutex_);
    device_addresses_.emplace(std::pair(host, device), found);
    return found;
}
