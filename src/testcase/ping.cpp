// Ping_Test: pairs in host-list order, one session per pair, the report in result.txt.
#include "testcase/ping.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "base/str_to_int.h"
#include "base/trim.h"
#include "global_var.h"
#include "parse/ping.h"
#include "parse/rdma_records.h"
#include "remote/remote_command.h"

namespace {

// Pings each host from every other host and gathers the outcome as text for one report.
// execute_test returns early when _pre_run sets skip_. Otherwise _run_test walks the ordered
// pairs, and run_pair opens a session on the source, pings in the way the cluster type asks for
// and adds a block to test_result_. That text reaches the file only in _post_run, while
// error_occur_ remembers that a pair failed.
constexpr const char *PING_SECTION = "ping";

// Instances of the diagnosis run at once on different groups and add their blocks to one report.
std::mutex ping_result_mutex;

}  // namespace

Ping_Test::Ping_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行ping测试");
}

bool Ping_Test::execute_test(bool auto_test) {
    auto_test_ = auto_test;
    _pre_run();
    // A skipped test counts as passed and writes no report.
    if (skip_) return true;
    _run_test();
    _post_run();
    logger.logf(INFO, "ping测试日志路径：{}", log_dir);
    return !error_occur_;
}

void Ping_Test::_pre_run() {
    use_test_dir("ping");
    result_file_ = log_dir + "/result.txt";
    if (host_list.size() < 2) {
        logger.log(INFO, "测试节点数小于2，无需测试");
        skip_ = true;
        return;
    }
    if (global_var.in_docker) {
        logger.log(INFO, "docker内不检查网络相关配置");
        skip_ = true;
        return;
    }
    // Both values stay text because they are pasted into the ping commands as they are.
    packet_size_ = whole_number_config(PING_SECTION, "packet_size");
    logger.logf(DEBUG, "设置ping包大小为{}", packet_size_);
    iteration_ = whole_number_config(PING_SECTION, "iteration");
    logger.logf(DEBUG, "设置ping包次数为{}", iteration_);
}

void Ping_Test::_run_test() {
    // Each direction is a test of its own, so three hosts give six runs. A failed pair only sets
    // the flag, and the remaining pairs are still tried.
    for (const auto &source : host_list)
        for (const auto &destination : host_list)
            if (source != destination && !run_pair(source, destination)) error_occur_ = true;
}

void Ping_Test::_post_run() {
    bool written = false;
    // In the diagnosis the blocks of other instances must survive, hence the append under the
    // lock. A normal run replaces the old report.
    if (auto_test_) {
        std::lock_guard lock(ping_result_mutex);
        written = append_file(result_file_, test_result_);
    } else {
        written = write_file(result_file_, test_result_);
    }
    if (!written) logger.logf(WARNING, "写入{}失败", result_file_);
}

bool Ping_Test::run_pair(const std::string &source, const std::string &destination) {
    bool passed = true;
    std::string output;
    logger.logf(DEBUG, "开始测试 {}到{}的ping连通性", source, destination);
    test_result_ += fmt::format("{}到{}的ping连通性测试结果：\n", source, destination);
    // A ping takes about a second per echo request: the wait grows with the count.
    auto count = str_to_int(iteration_).value_or(0);
    // A count of 10 gives 40 seconds, and 5000 is cut to 3600, giving 3630. A count that does not
    // convert leaves the base of 30.
    auto session = open_session(source, std::chrono::seconds(30 + std::min<long long>(count, 3600)));
    // On "ib" the host-list addresses themselves are pinged, with the source address bound by -I.
    // For other cluster types the addresses come from the detailed log.
    if (cluster_type_ == "ib") {
        if (!ping_once(*session,
                       fmt::format("ping -I {} -c {} -s {} {} ; echo $?", source, iteration_, packet_size_, destination),
                       output)) {
            passed = false;
            logger.logf(ERROR, "{}到{}的ping测试失败，请检查防火墙或网络链路！", source, destination);
        }
    } else {
        passed = ping_rdma_addresses(*session, source, destination, output);
    }
    logger.logf(DEBUG, "{}到{}的ping测试结果：{}", source, destination, output);
    const char *verdict = passed ? "PASS" : "FAIL";
    if (passed)
        logger.logf(INFO, "{}到{}ping测试通过 [PASS]", source, destination);
    else
        logger.logf(INFO, "{}到{}ping测试失败 [FAIL]", source, destination);
    // The block was opened with its heading before the pings; the output and the verdict close it.
    test_result_ += fmt::format("{} [{}]\n", output, verdict);
    return passed;
}

bool Ping_Test::ping_rdma_addresses(Session &session, const std::string &source, const std::string &destination,
                                    std::string &output) {
    const auto sources = rdma_addresses(source, "本机");
    const auto destinations = rdma_addresses(destination, "对端");
    bool passed = true;
    // Two source and four destination addresses make eight pings, all sent from the source host
    // over one session. A failure does not end the loops, so the log names each address pair that
    // failed.
    for (const auto &d : destinations) {
        for (const auto &s : sources) {
            std::string reply;
            // The option -W 5 limits, in seconds, how long ping waits for a missing reply.
            bool ok = ping_once(session,
                                fmt::format("ping {} -I {} -s {} -c {} -W 5; echo $?", d, s, packet_size_, iteration_),
                                reply);
            output += reply;
            if (!ok) {
                passed = false;
                logger.logf(ERROR, "{}到{}的ping测试失败，请检查防火墙或网络链路！", s, d);
            }
        }
    }
    return passed;
}

std::vector<std::string> Ping_Test::rdma_addresses(const std::string &host, const char *whose) {
    auto found = find_host_record(detailed_log(), host, "RDMA IP");
    // The error is not caught in this class, so one host without a record ends the whole test
    // before _post_run writes the report.
    if (!found)
        fail(fmt::format("未找到 {} 的RoCE IP！请检查{}/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。",
                         host, log_root));
    logger.logf(DEBUG, "找到{}{}的RoCE IP为{}", whose, host, format_list(*found));
    return *found;
}

bool Ping_Test::ping_once(Session &session, const std::string &command, std::string &reply) {
    // A ping that outlives the wait is interrupted and judged on what it printed: without its
    // exit status it fails.
    reply = std::string(trim(send_command(session, command, On_Timeout::Interrupt)));
    return ping_reply_passed(reply);
}
