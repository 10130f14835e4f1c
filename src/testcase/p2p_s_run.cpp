// P2P_Test_S on the first host: the super-node script under `timeout`, and its JSON result.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "base/float_text.h"
#include "base/program_path.h"
#include "base/reply.h"
#include "parse/p2p_s.h"
#include "report/test_figures.h"
#include "testcase/p2p_s.h"
#include "testcase/p2p_session.h"

namespace {

// The prompt is awaited this much longer than the script's own time limit, so that `timeout` ends
// an overrunning script first and its status reaches the result file.
constexpr double PROMPT_GRACE_SECONDS = 30;
// Caps the wait so that its conversion to whole milliseconds stays in range: 1000000 seconds give
// 1000000000 ms, while a huge to_limit could exceed what long long holds.
constexpr double P2P_S_WAIT_SECONDS = 1000000;

}  // namespace

// Turns each transfer into one cell of a single matrix. One transfer with a bandwidth or data
// error marks the whole matrix as failed, and a result without transfers leaves it passed.
void record_p2p_transfers(const std::string &test, const std::string &host, const P2P_S_Result &result) {
    P2P_Matrix matrix{.test = test, .host = host, .passed = true, .cells = {}};
    for (const auto &t : result.transfers) {
        const bool passed = !t.result_error && !t.data_error;
        // Dereferencing matrix.passed is valid because the initialiser above gave it a value.
        matrix.passed = *matrix.passed && passed;
        matrix.cells.push_back({.source = "GPU" + t.src_index,
                                .destination = "GPU" + t.dst_index,
                                .figure = figure_of(t.bandwidth),
                                .figure_text = t.bandwidth,
                                .limit_text = t.threshold,
                                .label = "",
                                .passed = passed,
                                .data_error = t.data_error});
    }
    all_test_figures.add_p2p(std::move(matrix));
}

void P2P_Test_S::_run_test() {
    // A to_limit of 600 gives a wait of 630 seconds, passed to the session as 630000 ms.
    const double wait = std::min(to_limit_ + PROMPT_GRACE_SECONDS, P2P_S_WAIT_SECONDS);
    auto session = open_session(host_list.front(), std::chrono::milliseconds(static_cast<long long>(wait * 1000)));
    // The directory change holds for the script command below because both go through the same
    // session's shell.
    p2p_run_command(*session, "cd " + program_word(script_directory(program_path(executable_))));
    // The status echoed is that of `timeout`: the script's own when it ends in time, 124 when the
    // limit ran out. judge treats anything but 0 as a failed start.
    const std::string command =
        fmt::format("OUTPUT_JSON=1 USE_NODE={} timeout {} {} {}; echo $?", _construct_use_node(), float_text(to_limit_),
                    program_word(executable_), fmt::join(host_list, ","));
    logger.logf(DEBUG, "cmd:{}", command);
    judge(std::string(trim(p2p_run_command(*session, command))));
}

void P2P_Test_S::judge(const std::string &reply) {
    const std::string last_line = reply_last_line(reply);
    // When the JSON ends without a newline, the echoed status follows it on the same line: {...}0
    // splits into the body {...} and the status "0".
    const Glued_Status glued = split_glued_status(last_line);
    if (glued.status != "0") {
        add_result(reply + "\n");
        logger.logf(ERROR, "测试没有正常启动，详情请查看日志: {}", result_file_->path());
        logger.logf(DEBUG, "fail result: {}", last_line);
        // This returns normally instead of throwing, so _post_run still runs and adds the FAIL
        // line below the reply just written.
        all_success_ = false;
        return;
    }
    const P2P_S_Result result = parse_p2p_s_result(glued.body);
    // The figures are recorded once for the whole script run, with the comma-joined host list as
    // the matrix's host.
    record_p2p_transfers("p2p_s", fmt::format("{}", fmt::join(host_list, ",")), result);
    logger.logf(DEBUG, "总览：一共传输{}次，带宽过低{}次，数据校验错误{}次", result.transfer_count,
                result.result_error_count, result.data_error_count);
    for (const auto &transfer : result.transfers) {
        const std::string label = fmt::format("从GPU{}到GPU{}传输", transfer.src_index, transfer.dst_index);
        logger.logf(DEBUG, "[{}] 实际带宽：{}, 阈值：{}, 带宽比对结果：{}, 数据校验结果：{}", label, transfer.bandwidth,
                    transfer.threshold, transfer.is_result_error, transfer.is_data_error);
        // The two checks are independent: a transfer with both a data error and low bandwidth adds
        // two lines to the result file.
        if (transfer.data_error) {
            all_success_ = false;
            logger.logf(ERROR, "{} 数据校验错误", label);
            add_result(label + " 数据校验错误\n");
        }
        if (transfer.result_error) {
            all_success_ = false;
            const std::string text =
                fmt::format("{} 带宽过低，阈值：{} 实际：{}", label, transfer.threshold, transfer.bandwidth);
            logger.log(ERROR, text);
            add_result(text + "\n");
        }
    }
}
