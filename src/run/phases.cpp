// run_phases: the run driver's phases after the account is proven.
#include "run/phases.h"

#include "base/file_io.h"
#include "base/reply.h"
#include "base/trim.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "parse/rdma_records.h"
#include "report/address_owners.h"
#include "run/baseline.h"
#include "run/slurm_drain.h"
#include "report/run_report.h"
#include "run/remote_env.h"
#include "run/report_changes.h"
#include "testcase/auto_test.h"
#include "testcase/registry.h"
#include "ui/frame.h"
#include "ui/summary.h"

namespace {

// A kernel-log phase: its verdict is only logged, the run goes on either way.
void kernel_log_phase(const Run_Context &run, const char *phase, const std::string &command, const char *passed,
                      const char *failed) {
    run_report().begin_phase(phase);
    if (Multi_Executor(command, run).run())
        run.logger.log(DEBUG, passed);
    else
        run.logger.log(WARNING, failed);
}

// The -r tests in the order given, under one "性能测试" banner (it has no closing banner). A test
// that fails, however it fails, does not keep the run from its last steps.
void run_selected_tests(const Run_Context &run, const std::string &test_list) {
    PrintFrame(run.logger, run.log_dir, "性能测试").print_test_head();
    for (const auto &piece : split(test_list, ","))
        run_tests(run, std::string(trim(piece, " ")), global_var.cluster_type());
}

// The automatic diagnosis over the whole host list inside the frame "自动诊断"; like a test, an
// error that leaves it is logged once and the run goes on to its end.
void run_auto_test(const Run_Context &run) {
    run_framed(run, "自动诊断", [&run] { return AUTO_TEST(run, global_var.cluster_type()).execute_test(); });
}

// The owners of the compute addresses, from the RDMA address records the pre-check left in the
// detailed log (this run's, or an earlier run's when the pre-check is skipped): the report files
// an item that names a compute address under the host that owns it.
void remember_address_owners(const Run_Context &run) {
    const auto path = run.logger.log_file();
    const std::string text = path ? read_file(*path).value_or("") : "";
    const auto records = find_host_records(text, run.hosts, "RDMA IP");
    for (std::size_t i = 0; i < run.hosts.size(); ++i)
        if (records[i]) address_owners.add(run.hosts[i], *records[i]);
}

}  // namespace

void run_phases(const Run_Context &configured, const Options &options) {
    kernel_log_phase(configured, "dmesg收集准备", "dmesg_prepare", "开始收集dmesg", "有节点dmesg收集准备失败，请检查日志！");
    // From here on the run works with the hosts that are checked (all of them unless some are
    // left out by the skip policy).
    const Run_Context run = init_execution_environment(configured);
    remember_address_owners(run);
    if (!options.test_list.empty() || global_var.auto_test) {
        run.logger.logf(DEBUG, "run_performance_test:{}", global_var.run_performance_test ? "True" : "False");
        if (!options.test_list.empty())
            run_selected_tests(run, options.test_list);
        else
            run_auto_test(run);
    }
    kernel_log_phase(run, "dmesg收集", "dmesg_collect", "收集dmesg结束", "有节点dmesg收集失败，请检查日志！");
    kernel_log_phase(run, "dmesg分析", "analyse_dmesg", "dmesg分析结束", "有节点dmesg有错误，请检查日志！");
    judge_against_baseline(run);
    summarize_test();
    slurm_drain_step(run, options, run.config_file);
    clear_test_env_exit(run, 0);
}
