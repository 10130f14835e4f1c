// GDR_Send_BW_Test: one pair. The local host serves the send tool in the background of its
// session while the peer's client runs against it; a server still running when the client is
// done is ended, so no pair leaves a tool running on a node.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/program_path.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "parse/rdma_records.h"
#include "remote/remote_command.h"
#include "testcase/gdr_send_bw.h"

namespace {

// The prompt of a command that must not outlive the wait.
void await_prompt(Session &session) {
    const auto since = std::chrono::steady_clock::now();
    if (!session.wait_prompt()) throw Session_Error(unfinished_text(since));
}

// Ends the background server if it still runs (a client that failed before connecting leaves it
// waiting for ever).
void end_server(Session &session) noexcept {
    try {
        session.send_line("kill %1 > /dev/null 2>&1");
        session.wait_prompt();
    } catch (const std::exception &) {
        // A session that broke has ended its shell's jobs with it.
    }
}

}  // namespace

std::string GDR_Send_BW_Test::single_run(const std::string &local, const std::string &peer) {
    Held_Lines lines;
    try {
        auto text = single_run(local, peer, lines);
        lines.release(logger);
        return text;
    } catch (...) {
        lines.release(logger);
        throw;
    }
}

std::string GDR_Send_BW_Test::single_run(const std::string &local, const std::string &peer, Held_Lines &lines) {
    lines.logf(DEBUG, "开始测试 {} 与 {} 之间的RDMA带宽...", local, peer);
    auto local_session = open_session(local);
    auto peer_session = open_session(peer);

    lines.logf(DEBUG, "检查 {} 上 {} 是否存在...", local, test_exec_);
    lines.logf(DEBUG, "检查 {} 上 {} 是否存在...", peer, test_exec_);
    const std::string program = program_word(test_exec_);
    const std::string check = fmt::format("command -v {} > /dev/null 2>&1; echo $?", program);
    local_session->send_line(check);
    peer_session->send_line(check);
    await_prompt(*local_session);
    const auto local_status = reply_exit_status(local_session->text_before());
    await_prompt(*peer_session);
    const auto peer_status = reply_exit_status(peer_session->text_before());
    if (local_status != 0 || peer_status != 0) {
        const std::string text = fmt::format("{} 或 {} 上未找到 {}", local, peer, test_exec_);
        lines.log(ERROR, text);
        lines.log(INFO, "可修改配置文件advanced_config.ini中gdr_send_bw->test_exec项，指定测试程序路径");
        throw Test_Error(text, true);
    }

    const std::string local_device = active_device(local, lines);
    const std::string peer_device = active_device(peer, lines);
    const std::string label = fmt::format("{}({})==qora_send_bw==>{}({})", peer_device, peer, local_device, local);
    std::string text = label + "\n";

    // A client started before its server listens fails at once: it starts when the server says
    // that it waits (or, failing that, after the wait, to report the server's failure).
    local_session->send_line(fmt::format("{} -d {} -n {} -s {} --use_qora={} &", program, shell_quote(local_device),
                                         iteration_, packet_size_, qora_dev_));
    try {
        if (local_session->expect({"Waiting for client to connect", END_OF_SESSION, TIME_OUT}) == 0)
            lines.logf(DEBUG, "[{}] Waiting for client to connect", local);
        else
            lines.logf(DEBUG, "[{}] start server failed", local);
        const auto wait = client_wait();
        peer_session->send_line(fmt::format("{} -d {} -n {} -s {} --use_qora={} {}", program, shell_quote(peer_device),
                                            iteration_, packet_size_, qora_dev_, local));
        const bool finished = peer_session->wait_prompt(wait);
        text += peer_session->text_before();
        if (finished) {
            text += label + " Done\n";
        } else {
            // Without its prompt the client's output may be cut anywhere: the closing line says
            // so, and the verdict never reads such an output as a result.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
            lines.logf(DEBUG, "{} 上的客户端{}秒内没有结束，已中断", peer, seconds);
            text += fmt::format("\n{} 超时中断：客户端{}秒内没有结束\n", label, seconds);
            peer_session->send_control('c');
            peer_session->wait_prompt();
        }
    } catch (...) {
        end_server(*local_session);
        throw;
    }
    end_server(*local_session);
    lines.logf(DEBUG, "{} 与 {} 之间的RDMA带宽测试完成", local, peer);
    return text;
}

std::string GDR_Send_BW_Test::active_device(const std::string &host, Held_Lines &lines) const {
    auto devices = find_host_record(detailed_log(), host, "RDMA Active device");
    if (!devices || devices->empty()) {
        const std::string text = fmt::format(
            "未找到 {} 的RDMA Active "
            "device！请检查{}/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。",
            host, log_root);
        lines.log(ERROR, text);
        throw Test_Error(text, true);
    }
    return devices->front();
}

std::chrono::milliseconds GDR_Send_BW_Test::client_wait() const {
    // A minute for start-up (GPU memory, connection) plus the transfer at 100 MB/s, far below any
    // threshold; at most a day.
    const double bytes = std::strtod(iteration_.c_str(), nullptr) * std::strtod(packet_size_.c_str(), nullptr);
    const double seconds = std::min(60.0 + bytes / 100e6, 86400.0);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}
