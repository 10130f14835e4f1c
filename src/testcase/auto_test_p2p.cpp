// AUTO_TEST's last stage, the GPU peer-to-peer check: on super-node systems the cable check and the
// super-node P2P test, otherwise the P2P script on every host at once.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "base/program_path.h"
#include "base/reply.h"
#include "base/str_to_int.h"
#include "global_var.h"
#include "parse/auto_test.h"
#include "parse/p2p_s.h"
#include "platform/thread_pool.h"
#include "testcase/auto_test.h"
#include "testcase/p2p_s.h"
#include "testcase/p2p_session.h"

namespace {

// The wait given to open_session for the cable check; the per-host script takes its wait from
// p2p_to_limit_ instead.
constexpr auto CABLE_CHECK_WAIT = std::chrono::seconds(30);
// Both the cap and the fallback for p2p_to_limit_: a setting of 2000000 is cut to 1000000, and
// text that yields no number gives 1000000 too.
constexpr long long LONGEST_WAIT_SECONDS = 1000000;
constexpr std::size_t P2P_POOL_THREADS = 32;

// The reply of a command: decoded, trimmed.
std::string run_command(Session &session, const std::string &line) {
    return std::string(trim(decode_utf8(p2p_run_command(session, line))));
}

std::string p2p_s_error_text(const std::string &error) {
    return fmt::format("有节点运行p2p测试失败，失败原因：{}。", error);
}

}  // namespace

// Both branches log a failure and return false instead of passing the error up; an Exit_Request
// still leaves them.
bool AUTO_TEST::_p2p_test(const Host_Group &hosts) {
    return global_var.is_super_node() ? super_node_check(hosts) : per_host_check(hosts);
}

bool AUTO_TEST::super_node_check(const Host_Group &hosts) {
    try {
        // Goes first because it throws on failure, which keeps the P2P test from starting. It
        // checks the run's whole host_list, whereas the P2P test below gets only `hosts`.
        _check_cable_connectable();
        // Fewer than two hosts: the super-node test refuses them itself, and that is no pass.
        P2P_Test_S test(group_context(hosts));
        // Kept rather than acted on at once, so that a FAIL in the result file is reported ahead
        // of the vaguer "no conclusion" error.
        const bool passed = test.execute_test(true);
        // A file that cannot be read counts as empty text: it holds no FAIL, so `passed` alone
        // decides.
        const std::string verdict = decode_utf8(read_file(log_root + "/p2p_s/result").value_or(""));
        if (verdict.find("FAIL") != std::string::npos) throw Test_Error("p2p多节点测试失败");
        // A test that ended with an error wrote no verdict: that is no pass.
        if (!passed) throw Test_Error("p2p多节点测试没有得出结论");
        return true;
    } catch (const Exit_Request &) {
        // A request to exit must not be turned into a failed check by the handler below.
        throw;
    } catch (const std::exception &e) {
        logger.logf(DEBUG, "自动诊断p2p检查中断于：{}", e.what());
        logger.log(ERROR, p2p_s_error_text(e.what()));
        return false;
    }
}

void AUTO_TEST::_check_cable_connectable() {
    if (p2p_s_executable_.empty()) throw Test_Error("配置项p2p_s->test_shell未设置，测试无法进行");
    auto session = open_session(host_list.front(), CABLE_CHECK_WAIT);
    run_command(*session, "cd " + program_word(script_directory(program_path(p2p_s_executable_))));
    // The hosts go in as one comma-separated argument, such as a,b,c. The trailing echo makes the
    // script's exit status the end of the reply, and split_glued_status takes it off the last line
    // before the rest is parsed.
    const std::string command =
        fmt::format("TB_CHECK_TOPO=1 OUTPUT_JSON=1 {} {}; echo $?", program_word(p2p_s_executable_), fmt::join(host_list, ","));
    logger.logf(DEBUG, "cmd:{}", command);
    const std::string reply = run_command(*session, command);
    const std::string last_line = reply_last_line(reply);
    const Glued_Status glued = split_glued_status(last_line);
    if (glued.status != "0") {
        // The result file gets the full reply, since the log shows only its last line.
        add_result(reply + "\n");
        logger.logf(ERROR, "测试没有正常启动，详情请查看日志: {}", result_file_);
        logger.logf(DEBUG, "fail result: {}", last_line);
        throw Test_Error("节点连接检查失败");
    }
    const Cable_Check check = parse_cable_check(glued.body);
    logger.logf(DEBUG, "总览：一共传输{}次，错误{}次", check.transfer_count, check.unexpect_count);
    bool failed = !check.passed();
    for (const auto &link : check.links) {
        const std::string label = cable_link_label(link);
        logger.logf(DEBUG, "[{}] isExpect: {}, isDataError: {}", label, link.is_expect, link.is_data_error);
        if (link.expected()) continue;
        // A link the script reports as unexpected fails the check even when its count says 0.
        failed = true;
        // Here is_data_error only picks the wording: "1" means the link was expected to be
        // connected, any other value that it was not.
        const char *expectation = link.is_data_error == "1" ? "连接" : "不连接";
        logger.logf(ERROR, "{}, 状态和预期不一致, 预期为{}", label, expectation);
        add_result(label + " 连接状态和预期不一致\n");
    }
    // Thrown after the loop, so that all unexpected links are listed and not just the first.
    if (failed) throw Test_Error("节点连接检查失败");
}

bool AUTO_TEST::per_host_check(const Host_Group &hosts) {
    if (p2p_executable_.empty()) {
        logger.log(ERROR, p2p_s_error_text("配置项p2p->test_shell未设置，测试无法进行"));
        return false;
    }
    // Each task hands back its error text, or nothing when its host passed.
    CompletionQueue<std::optional<std::string>> finished;
    std::mutex exit_mutex;
    std::exception_ptr exit_request;
    bool failed = false;
    {
        // Declared after the queue, mutex and exception pointer that its tasks refer to, so it
        // ends before they do. With 40 hosts 32 threads share the work, with 5 there are 5; the
        // lower bound gives an empty list one thread.
        ThreadPool pool(std::clamp<std::size_t>(hosts.size(), 1, P2P_POOL_THREADS));
        for (const auto &host : hosts) {
            pool.submit([&, host] {
                std::optional<std::string> error;
                try {
                    _p2p_single_test(host);
                } catch (const Exit_Request &) {
                    std::lock_guard lock(exit_mutex);
                    if (!exit_request) exit_request = std::current_exception();
                } catch (const std::exception &e) {
                    error = e.what();
                } catch (...) {
                    error = "未知错误";
                }
                // Reached on every path, after an Exit_Request too: the loop below pops once per
                // host and would block for good if a task pushed nothing.
                finished.push(std::move(error));
            });
        }
        // In the order the hosts finish: the first error is reported, later ones are not.
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const auto error = finished.pop();
            if (error && !failed) {
                failed = true;
                logger.log(ERROR, p2p_s_error_text(*error));
            }
        }
    }
    // Read without the lock because the pool has ended. An exit request takes precedence over the
    // verdict, even when a host has failed.
    if (exit_request) std::rethrow_exception(exit_request);
    return !failed;
}

// Returning normally means the host passed; failure is reported only by throwing. It runs in
// several pool tasks at once, so lines for the shared result file go through add_result, which
// locks.
void AUTO_TEST::_p2p_single_test(const std::string &host) {
    const long long seconds = std::min(str_to_int(p2p_to_limit_).value_or(LONGEST_WAIT_SECONDS), LONGEST_WAIT_SECONDS);
    auto session = open_session(host, std::chrono::seconds(seconds));
    const std::string script = program_word(p2p_executable_);
    // Runs before the cd below, so a relative path is looked up from the session's starting
    // directory. Output is discarded to leave just the status in the reply.
    const std::string found = run_command(*session, fmt::format("command -v {} > /dev/null 2>&1; echo $?", script));
    if (reply_last_line(found) != "0") {
        const std::string text = fmt::format("[{}] 未找到可执行文件 {}！", host, p2p_executable_);
        logger.log(ERROR, text);
        if (!write_file(log_dir + "/" + host, text)) logger.logf(WARNING, "写入{}/{}失败", log_dir, host);
        throw Test_Error(text, true);
    }
    run_command(*session, "cd " + program_word(script_directory(program_path(p2p_executable_))));
    const std::string command = fmt::format("OUTPUT_JSON=1 DATA_CHECK=1 RESULT_CHECK=1 {}; echo $?", script);
    logger.logf(DEBUG, "[{}] cmd:{}", host, command);
    const std::string reply = run_command(*session, command);
    const std::string last_line = reply_last_line(reply);
    const Glued_Status glued = split_glued_status(last_line);
    if (glued.status != "0") {
        add_result(reply + "\n");
        logger.logf(ERROR, "[{}] 测试没有正常启动，详情请查看日志: {}", host, result_file_);
        logger.logf(DEBUG, "[{}] fail result: {}", host, last_line);
        throw Test_Error("请检查测试日志");
    }
    const P2P_S_Result result = parse_p2p_s_result(glued.body);
    // Recorded before the transfers are judged, so the figures of a failing host are kept as well.
    record_p2p_transfers("auto_test", host, result);
    logger.logf(DEBUG, "[{}] 总览：一共传输{}次，带宽过低{}次，数据校验错误{}次", host, result.transfer_count,
                result.result_error_count, result.data_error_count);
    bool failed = false;
    for (const auto &transfer : result.transfers) {
        const std::string label = fmt::format("[{}] 从GPU{}到GPU{}传输", host, transfer.src_index, transfer.dst_index);
        logger.logf(DEBUG, "[{}] 实际带宽：{}, 阈值：{}, 带宽比对结果：{}, 数据校验结果：{}", label, transfer.bandwidth,
                    transfer.threshold, transfer.is_result_error, transfer.is_data_error);
        // Separate tests, not alternatives: a transfer with corrupt data and low bandwidth gets a
        // line for each.
        if (transfer.data_error) {
            failed = true;
            logger.logf(ERROR, "{} 数据校验错误", label);
            add_result(label + " 数据校验错误\n");
        }
        if (transfer.result_error) {
            failed = true;
            const std::string text =
                fmt::format("{} 带宽过低，阈值：{} 实际：{}", label, transfer.threshold, transfer.bandwidth);
            logger.log(ERROR, text);
            add_result(text + "\n");
        }
    }
    if (failed) throw Test_Error("请检查测试日志");
}
