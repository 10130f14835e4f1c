// GDR_Send_BW_Test: settings and threshold, the ring of pairs in two rounds, and the verdict per
// host.
#include "testcase/gdr_send_bw.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "global_var.h"
#include "parse/gdr_send_bw.h"
#include "parse/rdma_records.h"
#include "report/test_figures.h"
#include "testcase/side_by_side.h"
#include "ui/spinner.h"

namespace {

// Drives the test through three steps that must run in order. Preparation fixes the tool's
// settings and the limit, the run stores one output file per serving host in log_dir, and the
// evaluation reads those files back to judge them. Problems before the evaluation travel as
// exceptions to execute_test, which turns them into a false result, except for a request to exit.
constexpr const char *SECTION = "gdr_send_bw";

}  // namespace

GDR_Send_BW_Test::GDR_Send_BW_Test(const Run_Context &run) : Run_Test_Base(run) {
    logger.log(DEBUG, "准备执行gdr send bw测试");
}

bool GDR_Send_BW_Test::execute_test(bool /*auto_test*/) {
    if (global_var.run_without_sudo) {
        // A skip returns true, just as a pass does, before any step has run.
        logger.log(WARNING, "没有sudo权限，未能找到激活的ib网卡，测试跳过");
        return true;
    }
    Spinner spinner("gdr_send_bw测试中");
    try {
        _pre_run();
        spinner.start();
        _run_test();
        spinner.stop();
        _post_run();
        logger.logf(INFO, "gdr_send_bw测试日志路径：{}", log_dir);
        return passed_;
    } catch (const Exit_Request &) {
        // Has to stay ahead of the general handler, so that a request to exit leaves this method
        // instead of counting as a failed test.
        throw;
    } catch (const std::exception &e) {
        // Also reached when _pre_run() threw before the spinner was started, or _post_run() after
        // it was stopped.
        spinner.stop();
        logger.log(WARNING, e.what());
        logger.log(INFO, "GDR Send BW测试异常结束，请检查日志！");
        return false;
    }
}

void GDR_Send_BW_Test::_pre_run() {
    use_test_dir(SECTION);
    if (host_list.size() < 2) throw Test_Error(fmt::format("检测到仅 {} 个节点，无需执行本测试!", host_list.size()));
    test_exec_ = program_config(SECTION, "test_exec", "");
    iteration_ = whole_number_config(SECTION, "iteration", "100");
    packet_size_ = whole_number_config(SECTION, "packet_size", "8000000");
    qora_dev_ = whole_number_config(SECTION, "qora_dev", "0");
    parallel_pairs_ = whole_number_config(SECTION, "parallel_pairs", "0");
    try {
        bw_limit_ = gdr_send_bw_threshold(all_rate_records(detailed_log()), config_value(SECTION, "bw_limit"));
    } catch (const std::invalid_argument &e) {
        throw Test_Error(e.what());
    }
}

void GDR_Send_BW_Test::_run_test() {
    // Host i serves and host i + 1 (the first host after the last) runs the client, so every host
    // serves once; the even indexes first, then the odd ones.
    for (std::size_t first : {std::size_t{0}, std::size_t{1}}) {
        logger.logf(DEBUG, "开始 Round {} GDR ib_send_bw 测试...", first + 1);
        std::vector<std::size_t> locals;
        for (std::size_t i = first; i < host_list.size(); i += 2) locals.push_back(i);
        run_round(locals);
    }
}

void GDR_Send_BW_Test::run_round(const std::vector<std::size_t> &locals) {
    // Within a round the pairs are host-disjoint but for an odd host count's last pair (last host,
    // host 0), which the runner starts only once host 0's first pair has ended. A failed pair
    // leaves its error in its local host's file; the pairs running beside it finish and write
    // their own files, and their lines follow the failed pair's: they ran, and the files they
    // left are theirs. No later round starts.
    const std::size_t count = host_list.size();
    std::vector<std::vector<std::string>> pairs;
    pairs.reserve(locals.size());
    for (const std::size_t i : locals) pairs.push_back({host_list[i], host_list[(i + 1) % count]});
    const auto width = side_by_side_width(parallel_pairs_, pairs.size(), 2);
    const auto outcome = run_side_by_side(logger, pairs, width, [&](std::size_t item, std::size_t, Held_Lines &lines) {
        const std::string &local = pairs[item][0];
        const std::string path = log_dir + "/" + local;
        std::string text;
        try {
            text = single_run(local, pairs[item][1], lines);
        } catch (const std::exception &e) {
            if (!write_file(path, e.what())) lines.logf(WARNING, "写入{}失败", path);
            throw;
        }
        if (!write_file(path, text)) lines.logf(WARNING, "写入{}失败", path);
    });
    if (const auto error = outcome.passed_on()) std::rethrow_exception(error);
}

void GDR_Send_BW_Test::_post_run() {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < host_list.size(); ++i) {
        const std::string &host = host_list[i];
        const std::string path = log_dir + "/" + host;
        const auto output = read_file(path);
        auto problem = gdr_send_bw_problem(host, output, path, bw_limit_);
        // The host served; the next one in the ring sent to it.
        const auto reading = gdr_send_bw_reading(output, path);
        // The first line is the label single_run() puts ahead of the client's output.
        const std::string label = output ? output->substr(0, output->find('\n')) : "";
        // Recorded ahead of the check below, so that passing hosts get a figure too.
        all_test_figures.add_pair({.test = "gdr_send_bw",
                                   .source = host_list[(i + 1) % host_list.size()],
                                   .destination = host,
                                   .series = "",
                                   .detail = reading.bandwidth ? fmt::format("{} GPU{}", label, qora_dev_) : reading.reason,
                                   .figure = reading.bandwidth,
                                   .limit = bw_limit_,
                                   .passed = !problem});
        if (!problem) continue;
        logger.log(ERROR, *problem);
        problems.push_back(*problem);
    }
    passed_ = problems.empty();
    if (passed_)
        logger.log(INFO, GDR_SEND_BW_PASS);
    else
        logger.log(ERROR, GDR_SEND_BW_FAIL);
    const std::string result = log_dir + "/result";
    // Written for a pass as well; a failed write only warns and leaves the verdict alone.
    if (!write_file(result, gdr_send_bw_result_text(problems))) logger.logf(WARNING, "写入{}失败", result);
}
