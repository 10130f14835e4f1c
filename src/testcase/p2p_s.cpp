// P2P_Test_S: settings, the order and contiguity of the hosts, the node bitmap and the verdict.
#include "testcase/p2p_s.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/exit_request.h"
#include "base/ip_utils.h"
#include "base/trim.h"
#include "global_var.h"
#include "parse/p2p_s.h"
#include "settings/config_lookup.h"
#include "ui/spinner.h"

namespace {

// Drives one super-node run from settings to verdict. _pre_run reads the settings, sorts the hosts
// and throws when their addresses are broken or too few; _run_test runs the script and clears
// all_success_ on a bad result; _post_run writes the verdict line from that flag. An error thrown
// on the way skips the remaining steps, and execute_test then returns false.
constexpr const char *P2P_S_SECTION = "p2p_s";

// Seconds as a finite number not below 0; nothing for any other text.
std::optional<double> seconds_of(std::string_view text) {
    const auto t = trim(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars stops at the first character it cannot use, so "30s" yields 30 but is refused
    // because end falls short of the text's end. It also accepts "inf" and "nan", which the
    // isfinite check turns away.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

P2P_Test_S::P2P_Test_S(const Run_Context &run) : Run_Test_Base(run) {
    logger.log(DEBUG, "准备执行p2p_s测试");
}

bool P2P_Test_S::execute_test(bool auto_test) {
    auto_test_ = auto_test || global_var.auto_test;
    Spinner spinner("p2p_s测试中");
    bool passed = false;
    try {
        _pre_run();
        spinner.start();
        _run_test();
        spinner.stop();
        _post_run();
        // Set only after _post_run has returned, so an exception at any step leaves the result
        // false.
        passed = all_success_;
    } catch (const Exit_Request &) {
        // Passed on unchanged, so that a request to exit does not end up as a failed test in the
        // handler below.
        throw;
    } catch (const std::exception &e) {
        spinner.stop();
        logger.logf(DEBUG, "p2p_s测试中断于：{}", e.what());
        logger.logf(ERROR, "p2p_s测试失败：{}", e.what());
    }
    // Reached after success and after a logged error alike; the pointer may still be null if
    // _pre_run threw early, which reset allows.
    result_file_.reset();
    logger.logf(INFO, "p2p_s测试日志路径：{}", log_dir);
    return passed;
}

std::string P2P_Test_S::setting(const std::string &key) const {
    auto value = config_value(P2P_S_SECTION, key);
    if (!value) throw Test_Error(fmt::format("配置项{}->{}未设置，测试无法进行", P2P_S_SECTION, key));
    return *value;
}

void P2P_Test_S::add_result(const std::string &text) const {
    if (!result_file_->add(text)) logger.logf(WARNING, "写入{}失败", result_file_->path());
}

void P2P_Test_S::_pre_run() {
    all_success_ = true;
    use_test_dir(P2P_S_SECTION);
    result_file_ = std::make_unique<P2P_Result_File>(log_dir + "/result");
    // The file is started before the settings are checked, so a run that breaks off does not leave
    // an earlier run's verdict standing as its own.
    if (!result_file_->start()) logger.logf(WARNING, "写入{}失败", result_file_->path());
    executable_ = setting("test_shell");
    if (auto refusal = program_refusal(P2P_S_SECTION, "test_shell", executable_)) throw Test_Error(*refusal);
    const std::string limit = setting("to_limit");
    const auto seconds = seconds_of(limit);
    if (!seconds) throw Test_Error(fmt::format("配置项{}->to_limit的值{}不是有效的数字，测试无法进行", P2P_S_SECTION, limit));
    to_limit_ = *seconds;

    origin_host_list_ = get_host_list(config_file);
    const Ip_Gaps tested = sort_and_check_ips(host_list);
    // The sorted order is used beyond this check: _run_test opens its session on the first host
    // and passes the list to the script in this order.
    host_list = tested.sorted;
    if (host_list.size() < 2) throw Test_Error("测试节点数量需要至少为2");
    logger.log(DEBUG, "排序后的IP地址:");
    for (const auto &host : host_list) logger.log(DEBUG, host);

    if (tested.messages.empty()) {
        logger.log(DEBUG, "所有IP地址都是连续的");
    } else if (!auto_test_) {
        logger.log(ERROR, "发现IP地址不连续:");
        for (const auto &gap : tested.messages) logger.log(ERROR, gap);
        throw Test_Error("发现IP地址不连续");
    } else {
        // The diagnosis tests part of the cluster: the configured hosts must be unbroken.
        const Ip_Gaps configured = sort_and_check_ips(origin_host_list_);
        // The bitmap is built from this list in its current order. Tested hosts ending in 1, 2, 5
        // and 6 are accepted here when the configured ones run from 1 to 6 without a gap.
        origin_host_list_ = configured.sorted;
        if (!configured.messages.empty()) throw Test_Error("发现IP地址不连续");
    }
}

std::string P2P_Test_S::_construct_use_node() const {
    return use_node_bitmap(origin_host_list_, host_list);
}

void P2P_Test_S::_post_run() {
    if (all_success_) {
        logger.log(INFO, "p2p_s 测试: 正常 [PASS]");
        add_result("p2p_s 测试: 正常 [PASS]\n");
    } else {
        logger.log(ERROR, "p2p_s 测试: 异常 [FAIL]");
        add_result("p2p_s 测试: 异常 [FAIL]\n");
    }
}
