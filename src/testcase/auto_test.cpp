// AUTO_TEST: the preparation, the search with the collective test and its report, and the ping,
// RDMA write and peer-to-peer stages on what the search left.
#include "testcase/auto_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "report/test_figures.h"

namespace {

// The summary files that the instances of a stage add their lines to: emptied when the diagnosis
// starts, so they hold this diagnosis' verdicts only.
constexpr const char *SHARED_SUMMARIES[] = {"vcoll_perf/result", "ping/result.txt", "ib_write/result.txt"};

// A group without a verdict counts as passed, so a skipped test does not make the search narrow
// that group down: true, none, false becomes true, true, false.
std::vector<bool> passed_groups(const std::vector<Group_Verdict> &verdicts) {
    std::vector<bool> out(verdicts.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) out[i] = verdicts[i].value_or(true);
    return out;
}

// A step of the diagnosis for the run report.
void record_step(const char *stage, std::size_t round, const std::vector<Host_Group> &groups,
                 const std::vector<Group_Verdict> &verdicts) {
    all_test_figures.add_diagnosis_step({stage, round, groups, verdicts});
}

}  // namespace

std::string format_groups(const std::vector<Host_Group> &groups) {
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) out += (i ? ", " : "") + format_list(groups[i]);
    return out + "]";
}

std::string format_verdicts(const std::vector<Group_Verdict> &verdicts) {
    std::string out = "[";
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        out += std::string(i ? ", " : "") + (!verdicts[i] ? "none" : *verdicts[i] ? "true" : "false");
    return out + "]";
}

AUTO_TEST::AUTO_TEST(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备自动化诊断");
}

// The preparation must come first: it sets the result file and the P2P settings that the later
// steps read. The return value says only that the diagnosis ran to its end, so a proven fault
// still gives true.
bool AUTO_TEST::execute_test(bool /*auto_test*/) {
    _pre_run();
    _run_test();
    _post_run();
    return true;
}

void AUTO_TEST::_pre_run() {
    use_test_dir("auto_test");
    result_file_ = log_dir + "/result";
    // Writing an empty text drops the account of an earlier diagnosis, since add_result only
    // appends. A failed write is a warning and the diagnosis goes on.
    if (!write_file(result_file_, "")) logger.logf(WARNING, "写入{}失败", result_file_);
    for (const char *summary : SHARED_SUMMARIES) {
        const std::string path = log_root + "/" + summary;
        std::error_code ignored;
        // Only files that exist are emptied and none is created here. With the error code
        // overload, a path that cannot be examined reads as absent instead of throwing.
        if (std::filesystem::exists(path, ignored) && !write_file(path, "")) logger.logf(WARNING, "写入{}失败", path);
    }
    // Every program the diagnosis may start is checked here, before its first login.
    p2p_s_executable_ = program_config("p2p_s", "test_shell", "");
    p2p_executable_ = program_config("p2p", "test_shell", "");
    // The results of these two calls are dropped: the calls are made for the check alone, as the
    // stage tests are built from the group context and the cluster type and get no path from here.
    program_config("ib_write", "test_exec", "");
    program_config("vcoll_perf", "test_exec", "");
    // Kept as text and turned into a number in _p2p_single_test, where it is also capped.
    p2p_to_limit_ = whole_number_config("p2p", "to_limit");
}

void AUTO_TEST::_post_run() {}

void AUTO_TEST::conclude(const std::string &text) {
    add_result("结论：" + text + "\n");
    all_test_figures.add_diagnosis_conclusion(text);
}

void AUTO_TEST::_run_test() {
    try {
        const Fault_Search_Outcome outcome = search_faults(
            host_list, [this](const std::vector<Host_Group> &groups) { return collective_round(groups); });
        if (outcome.healthy) {
            logger.log(INFO, "自动化诊断未发现问题");
            conclude("自动化诊断未发现问题");
            return;
        }
        report_search(outcome);
        if (outcome.nothing_cleared) return;  // no group to go on with: every one failed
        const bool named =
            !outcome.faulty_hosts.empty() || !outcome.faulty_links.empty() || !outcome.unseparated.empty();
        network_stages(outcome.remaining, named);
    } catch (const Diagnosis_Stop &stop) {
        // The test has said why at ERROR; the same setting would fail every other group too.
        if (stop.after_login()) {
            logger.logf(INFO, "自动诊断停止：首轮vcoll_perf测试因配置或启动节点出错（{}），各组测试都会同样失败，请修正后重试",
                        stop.what());
            conclude(fmt::format("首轮测试因配置或启动节点出错，诊断停止：{}", stop.what()));
            return;
        }
        logger.logf(INFO, "自动诊断停止：测试在登录节点前出错（{}），请修正配置后重试", stop.what());
        conclude(fmt::format("测试在登录节点前出错，诊断停止：{}", stop.what()));
    }
}

std::vector<bool> AUTO_TEST::collective_round(const std::vector<Host_Group> &groups) {
    ++round_;
    logger.logf(DEBUG, "vcoll_perf测试目标：{}", format_groups(groups));
    setup_error_stops_ = round_ == 1;
    const auto verdicts = _vcoll_perf_test(groups);
    setup_error_stops_ = false;
    logger.logf(DEBUG, "_vcoll_perf_test res:{}", format_verdicts(verdicts));
    keep_round_files(groups);
    add_result(fmt::format("第{}轮 vcoll_perf {} 结果 {}\n", round_, format_groups(groups), format_verdicts(verdicts)));
    record_step("vcoll_perf", round_, groups, verdicts);
    std::vector<Host_Group> failing;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (i >= verdicts.size() || verdicts[i] == false) failing.push_back(groups[i]);
    if (!failing.empty()) {
        logger.logf(DEBUG, "vcoll_perf剩余测试目标：{}", format_groups(failing));
        logger.logf(DEBUG, "vcoll_perf double_array_to_single：{}", format_list(double_array_to_single(failing)));
    }
    return passed_groups(verdicts);
}

// The collective test's file is found under the group's first host. In round 2 the group a, b has
// its file copied from vcoll_perf/a/result in the log root to vcoll_perf/round2/a/result in the
// diagnosis directory.
void AUTO_TEST::keep_round_files(const std::vector<Host_Group> &groups) {
    for (const auto &group : groups) {
        if (group.empty()) continue;
        const std::string from = log_root + "/vcoll_perf/" + group.front() + "/result";
        const std::string dir = fmt::format("{}/vcoll_perf/round{}/{}", log_dir, round_, group.front());
        std::error_code error;
        // A group whose test left no file is skipped without a warning.
        if (!std::filesystem::exists(from, error)) continue;
        std::filesystem::create_directories(dir, error);
        // This call sets the error code anew, so the one check below covers both steps: if the
        // directory could not be created, the copy into it fails too.
        std::filesystem::copy_file(from, dir + "/result", std::filesystem::copy_options::overwrite_existing, error);
        if (error) logger.logf(WARNING, "写入{}/result失败", dir);
    }
}

void AUTO_TEST::report_search(const Fault_Search_Outcome &outcome) {
    for (const auto &host : outcome.faulty_hosts) {
        logger.logf(ERROR, "[{}] 自动诊断判定该节点故障：它与正常节点同组的vcoll_perf测试失败", host);
        conclude(fmt::format("节点{}故障", host));
    }
    for (const auto &link : outcome.faulty_links) {
        logger.logf(ERROR, "{} 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败", format_list(link));
        conclude(fmt::format("{}间链路故障", format_list(link)));
    }
    for (const auto &group : outcome.unseparated) {
        logger.logf(ERROR, "{} 同组vcoll_perf测试失败，没有已知正常的节点，无法区分节点故障与链路故障",
                    format_list(group));
        conclude(fmt::format("{}无法区分节点故障与链路故障", format_list(group)));
    }
    if (outcome.nothing_cleared) {
        logger.logf(ERROR,
                    "自动诊断未能排除任何节点：没有一组vcoll_perf测试通过，{}个互不重叠的两节点组均失败，故障不在单个节点或单条链路上",
                    outcome.remaining.size());
        conclude(fmt::format("未能排除任何节点：{}个互不重叠的两节点组均失败，故障不在单个节点或单条链路上",
                             outcome.remaining.size()));
    }
    if (outcome.unlocated()) {
        // Every failing group held this many hosts at least: what was seen, not a contradiction.
        const std::size_t k = outcome.smallest_failure.size();
        logger.logf(ERROR, "自动诊断未能定位故障：少于{}个节点的组测试均通过，故障需要至少{}个节点同组才出现，失败的最小组为{}",
                    k, k, format_list(outcome.smallest_failure));
        conclude(fmt::format("未能定位故障：故障需要至少{}个节点同组才出现，失败的最小组为{}", k,
                             format_list(outcome.smallest_failure)));
    }
    add_result(fmt::format("共{}轮，{}次vcoll_perf启动\n", outcome.rounds, outcome.launches));
}

void AUTO_TEST::network_stages(const std::vector<Host_Group> &groups, bool named) {
    const auto ping = _ping_test(groups);
    logger.logf(DEBUG, "_ping_test res:{}", format_verdicts(ping));
    record_step("ping", 0, groups, ping);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i < ping.size() && ping[i] == false) {
            logger.logf(ERROR, "{} 间网络异常", format_list(groups[i]));
            all_test_figures.add_diagnosis_conclusion(fmt::format("{} 间网络异常", format_list(groups[i])));
            return;
        }
    }

    const auto ib_write = _ib_write_test(groups);
    logger.logf(DEBUG, "_ib_write_test res:{}", format_verdicts(ib_write));
    record_step("ib_write", 0, groups, ib_write);
    bool ib_failed = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i < ib_write.size() && ib_write[i] == false) {
            logger.logf(ERROR, "{} 间IB测试异常", format_list(groups[i]));
            all_test_figures.add_diagnosis_conclusion(fmt::format("{} 间IB测试异常", format_list(groups[i])));
            ib_failed = true;
        }
    }
    if (ib_failed) return;

    logger.logf(DEBUG, "p2p测试目标：{}", format_groups(groups));
    const Host_Group hosts = double_array_to_single(groups);
    const bool p2p_passed = _p2p_test(hosts);
    record_step("p2p", 0, {hosts}, {p2p_passed});
    if (p2p_passed) {
        // After a named fault the passing network stages do not make it a switch's.
        if (named) return;
        logger.log(WARNING, "未检查出集群之间的错误，请检查交换机配置");
        all_test_figures.add_diagnosis_conclusion("未检查出集群之间的错误，请检查交换机配置");
    } else {
        all_test_figures.add_diagnosis_conclusion(fmt::format("{} 的P2P检查发现异常", format_list(hosts)));
    }
}
