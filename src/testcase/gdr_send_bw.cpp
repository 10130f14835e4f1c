// GDR_Send_BW_Test: settings and threshold, the ring of pairs, and the verdict per host.
#include "testcase/gdr_send_bw.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "global_var.h"
#include "parse/gdr_send_bw.h"
#include "parse/rdma_records.h"
#include "report/test_figures.h"
#include "ui/spinner.h"

namespace {

constexpr const char *SECTION = "gdr_send_bw";

}  // namespace

GDR_Send_BW_Test::GDR_Send_BW_Test(const Run_Context &run) : Run_Test_Base(run) {
    logger.log(DEBUG, "准备执行gdr send bw测试");
}

bool GDR_Send_BW_Test::execute_test(bool /*auto_test*/) {
    if (global_var.run_without_sudo) {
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
        throw;
    } catch (const std::exception &e) {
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
    try {
        bw_limit_ = gdr_send_bw_threshold(all_rate_records(detailed_log()), config_value(SECTION, "bw_limit"));
    } catch (const std::invalid_argument &e) {
        throw Test_Error(e.what());
    }
}

void GDR_Send_BW_Test::_run_test() {
    // Host i serves and host i + 1 (the first host after the last) runs the client, so every host
    // serves once; the even indexes first, then the odd ones.
    const std::size_t count = host_list.size();
    for (std::size_t first : {std::size_t{0}, std::size_t{1}}) {
        logger.logf(DEBUG, "开始 Round {} GDR ib_send_bw 测试...", first + 1);
        for (std::size_t i = first; i < count; i += 2) {
            const std::string &local = host_list[i];
            const std::string path = log_dir + "/" + local;
            std::string text;
            try {
                text = single_run(local, host_list[(i + 1) % count]);
            } catch (const std::exception &e) {
                if (!write_file(path, e.what())) logger.logf(WARNING, "写入{}失败", path);
                throw;
            }
            if (!write_file(path, text)) logger.logf(WARNING, "写入{}失败", path);
        }
    }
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
        const std::string label = output ? output->substr(0, output->find('\n')) : "";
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
    if (!write_file(result, gdr_send_bw_result_text(problems))) logger.logf(WARNING, "写入{}失败", result);
}
