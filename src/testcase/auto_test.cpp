// AUTO_TEST: the preparation, the bisection with the collective test, the ping and RDMA write
// stages, and the pool that runs one test instance per group.
#include "testcase/auto_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "platform/thread_pool.h"
#include "testcase/bisection.h"
#include "testcase/ib_write.h"
#include "testcase/ping.h"
#include "testcase/vcoll_perf.h"

namespace {

// Pool tasks wait on remote programs, not on the processor: one thread per group, within reason.
constexpr std::size_t MAX_POOL_THREADS = 32;

// The summary files that the instances of a stage add their lines to: emptied when the diagnosis
// starts, so they hold this diagnosis' verdicts only.
constexpr const char *SHARED_SUMMARIES[] = {"vcoll_perf/result", "ping/result.txt", "ib_write/result.txt"};

std::vector<bool> passed_groups(const std::vector<Group_Verdict> &verdicts) {
    std::vector<bool> out(verdicts.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) out[i] = verdicts[i].value_or(true);
    return out;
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

bool AUTO_TEST::execute_test(bool /*auto_test*/) {
    _pre_run();
    _run_test();
    _post_run();
    return true;
}

void AUTO_TEST::_pre_run() {
    use_test_dir("auto_test");
    result_file_ = log_dir + "/result";
    if (!write_file(result_file_, "")) logger.logf(WARNING, "写入{}失败", result_file_);
    for (const char *summary : SHARED_SUMMARIES) {
        const std::string path = log_root + "/" + summary;
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored) && !write_file(path, "")) logger.logf(WARNING, "写入{}失败", path);
    }
    // Every program the diagnosis may start is checked here, before its first login.
    p2p_s_executable_ = program_config("p2p_s", "test_shell", "");
    p2p_executable_ = program_config("p2p", "test_shell", "");
    program_config("ib_write", "test_exec", "");
    program_config("vcoll_perf", "test_exec", "");
    p2p_to_limit_ = whole_number_config("p2p", "to_limit");
}

void AUTO_TEST::_post_run() {}

void AUTO_TEST::_run_test() {
    Bisection_Steps steps;
    steps.run_round = [this](const std::vector<Host_Group> &groups) {
        logger.logf(DEBUG, "vcoll_perf测试目标：{}", format_groups(groups));
        const auto verdicts = _vcoll_perf_test(groups);
        logger.logf(DEBUG, "_vcoll_perf_test res:{}", format_verdicts(verdicts));
        return passed_groups(verdicts);
    };
    steps.on_remaining = [this](const std::vector<Host_Group> &remaining) {
        logger.logf(DEBUG, "vcoll_perf剩余测试目标：{}", format_groups(remaining));
    };
    steps.on_joined = [this](const Host_Group &joined) {
        logger.logf(DEBUG, "vcoll_perf double_array_to_single：{}", format_list(joined));
    };
    const std::vector<Host_Group> groups = bisect(host_list, steps);
    if (groups.empty()) {
        logger.log(INFO, "自动化诊断未发现问题");
        return;
    }
    network_stages(groups);
}

void AUTO_TEST::network_stages(const std::vector<Host_Group> &groups) {
    const auto ping = _ping_test(groups);
    logger.logf(DEBUG, "_ping_test res:{}", format_verdicts(ping));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i < ping.size() && ping[i] == false) {
            logger.logf(ERROR, "{} 间网络异常", format_list(groups[i]));
            return;
        }
    }

    const auto ib_write = _ib_write_test(groups);
    logger.logf(DEBUG, "_ib_write_test res:{}", format_verdicts(ib_write));
    bool ib_failed = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i < ib_write.size() && ib_write[i] == false) {
            logger.logf(ERROR, "{} 间IB测试异常", format_list(groups[i]));
            ib_failed = true;
        }
    }
    if (ib_failed) return;

    logger.logf(DEBUG, "p2p测试目标：{}", format_groups(groups));
    if (_p2p_test(double_array_to_single(groups))) logger.log(WARNING, "未检查出集群之间的错误，请检查交换机配置");
}

Run_Context AUTO_TEST::group_context(const Host_Group &group) const {
    return Run_Context{logger, user_name, passwd, group, log_root, config_file};
}

std::vector<bool> AUTO_TEST::_multipul_run(const std::vector<Run_Test_Base *> &tests,
                                           const std::vector<Host_Group> &groups) {
    // One slot per test (not vector<bool>: its elements share bytes between threads).
    std::vector<char> passed(tests.size(), 0);
    std::mutex exit_mutex;
    std::exception_ptr exit_request;
    {
        ThreadPool pool(std::clamp<std::size_t>(tests.size(), 1, MAX_POOL_THREADS));
        for (std::size_t i = 0; i < tests.size(); ++i) {
            pool.submit([&, i] {
                const std::string group = i < groups.size() ? format_list(groups[i]) : "[]";
                try {
                    passed[i] = tests[i]->execute_test(true) ? 1 : 0;
                } catch (const Exit_Request &) {
                    std::lock_guard lock(exit_mutex);
                    if (!exit_request) exit_request = std::current_exception();
                } catch (const std::exception &e) {
                    logger.logf(ERROR, "{} 测试出错：{}", group, e.what());
                } catch (...) {
                    logger.logf(ERROR, "{} 测试出错：未知错误", group);
                }
            });
        }
    }  // the pool's end waits for every task
    // The run ends only once every group's test has finished.
    if (exit_request) std::rethrow_exception(exit_request);
    return std::vector<bool>(passed.begin(), passed.end());
}

std::vector<Group_Verdict> AUTO_TEST::_vcoll_perf_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<VCOLL_Perf_Test>> owned;
    std::vector<Run_Test_Base *> tests;
    for (const auto &group : groups) {
        owned.push_back(std::make_unique<VCOLL_Perf_Test>(group_context(group), cluster_type_));
        tests.push_back(owned.back().get());
    }
    const auto passed = _multipul_run(tests, groups);
    return std::vector<Group_Verdict>(passed.begin(), passed.end());
}

std::vector<Group_Verdict> AUTO_TEST::_ping_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<Ping_Test>> owned;
    std::vector<Run_Test_Base *> tests;
    for (const auto &group : groups) {
        owned.push_back(std::make_unique<Ping_Test>(group_context(group), cluster_type_));
        tests.push_back(owned.back().get());
    }
    const auto passed = _multipul_run(tests, groups);
    return std::vector<Group_Verdict>(passed.begin(), passed.end());
}

std::vector<Group_Verdict> AUTO_TEST::_ib_write_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<IB_Write_Test>> owned;
    std::vector<Run_Test_Base *> tests;
    for (const auto &group : groups) {
        owned.push_back(std::make_unique<IB_Write_Test>(group_context(group), cluster_type_));
        tests.push_back(owned.back().get());
    }
    const auto passed = _multipul_run(tests, groups);
    std::vector<Group_Verdict> verdicts;
    for (std::size_t i = 0; i < owned.size(); ++i)
        verdicts.push_back(owned[i]->has_verdict() ? Group_Verdict(passed[i]) : std::nullopt);
    return verdicts;
}

void AUTO_TEST::add_result(const std::string &text) {
    std::lock_guard lock(result_mutex_);
    if (!append_file(result_file_, text)) logger.logf(WARNING, "写入{}失败", result_file_);
}
