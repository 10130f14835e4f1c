// AUTO_TEST's pool: one test instance per group of a stage, run at once, and the diagnosis'
// result file that their tasks add to.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "platform/thread_pool.h"
#include "testcase/auto_test.h"
#include "testcase/ib_write.h"
#include "testcase/ping.h"
#include "testcase/vcoll_perf.h"

namespace {

// Pool tasks wait on remote programs, not on the processor: one thread per group, within reason.
constexpr std::size_t MAX_POOL_THREADS = 32;

}  // namespace

Run_Context AUTO_TEST::group_context(const Host_Group &group) const {
    return Run_Context{logger, user_name, passwd, group, log_root, config_file};
}

std::vector<bool> AUTO_TEST::_multipul_run(const std::vector<Run_Test_Base *> &tests,
                                           const std::vector<Host_Group> &groups) {
    // One slot per test (not vector<bool>: its elements share bytes between threads).
    std::vector<char> passed(tests.size(), 0);
    std::mutex mutex;
    std::exception_ptr exit_request;
    // The first test goes first: until it logs in, the others wait; if it fails before that, its
    // error (a setting) would be every group's, and the others do not run.
    std::condition_variable gate;
    bool gate_open = false, first_logged_in = false;
    std::optional<std::string> stop;
    bool stop_after_login = false;
    const auto open_gate = [&](bool logged_in) {
        std::lock_guard lock(mutex);
        first_logged_in = first_logged_in || logged_in;
        gate_open = true;
        gate.notify_all();
    };
    if (!tests.empty()) tests.front()->before_first_login([&] { open_gate(true); });
    {
        ThreadPool pool(std::clamp<std::size_t>(tests.size(), 1, MAX_POOL_THREADS));
        for (std::size_t i = 0; i < tests.size(); ++i) {
            pool.submit([&, i] {
                const std::string group = i < groups.size() ? format_list(groups[i]) : "[]";
                if (i > 0) {
                    std::unique_lock lock(mutex);
                    gate.wait(lock, [&] { return gate_open; });
                    if (stop || exit_request) return;
                }
                std::optional<std::string> error;
                bool logged = false, setup = false;
                try {
                    passed[i] = tests[i]->execute_test(true) ? 1 : 0;
                } catch (const Exit_Request &) {
                    std::lock_guard lock(mutex);
                    if (!exit_request) exit_request = std::current_exception();
                } catch (const Test_Error &e) {
                    error = e.what();
                    logged = e.logged();
                    setup = dynamic_cast<const Setup_Error *>(&e) != nullptr;
                } catch (const std::exception &e) {
                    error = e.what();
                } catch (...) {
                    error = "未知错误";
                }
                // An error the test logged already is not logged again under the group's name.
                if (error) logger.logf(logged ? DEBUG : ERROR, "{} 测试出错：{}", group, *error);
                if (i == 0) {
                    std::lock_guard lock(mutex);
                    if (error && !first_logged_in) stop = *error;
                    if (error && first_logged_in && setup && setup_error_stops_) {
                        stop = *error;
                        stop_after_login = true;
                    }
                }
                if (i == 0) open_gate(false);
            });
        }
    }  // the pool's end waits for every task
    if (!tests.empty()) tests.front()->before_first_login({});
    // The run ends only once every group's test has finished.
    if (exit_request) std::rethrow_exception(exit_request);
    if (stop) throw Diagnosis_Stop(*stop, stop_after_login);
    return std::vector<bool>(passed.begin(), passed.end());
}

template <class Test>
std::vector<bool> AUTO_TEST::_run_per_group(const std::vector<Host_Group> &groups,
                                            std::vector<std::unique_ptr<Test>> &owned) {
    std::vector<Run_Test_Base *> tests;
    for (const auto &group : groups) {
        owned.push_back(std::make_unique<Test>(group_context(group), cluster_type_));
        tests.push_back(owned.back().get());
    }
    return _multipul_run(tests, groups);
}

std::vector<Group_Verdict> AUTO_TEST::_vcoll_perf_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<VCOLL_Perf_Test>> owned;
    const auto passed = _run_per_group(groups, owned);
    return std::vector<Group_Verdict>(passed.begin(), passed.end());
}

std::vector<Group_Verdict> AUTO_TEST::_ping_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<Ping_Test>> owned;
    const auto passed = _run_per_group(groups, owned);
    return std::vector<Group_Verdict>(passed.begin(), passed.end());
}

std::vector<Group_Verdict> AUTO_TEST::_ib_write_test(const std::vector<Host_Group> &groups) {
    std::vector<std::unique_ptr<IB_Write_Test>> owned;
    const auto passed = _run_per_group(groups, owned);
    std::vector<Group_Verdict> verdicts;
    for (std::size_t i = 0; i < owned.size(); ++i)
        verdicts.push_back(owned[i]->has_verdict() ? Group_Verdict(passed[i]) : std::nullopt);
    return verdicts;
}

void AUTO_TEST::add_result(const std::string &text) {
    std::lock_guard lock(result_mutex_);
    if (!append_file(result_file_, text)) logger.logf(WARNING, "写入{}失败", result_file_);
}
