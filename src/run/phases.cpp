// run_phases: the run driver's phases after the account is proven.
#include "run/phases.h"

#include "global_var.h"
#include "run/baseline.h"
#include "run/remote_env.h"
#include "ui/summary.h"
#include "utils/env_set_check.h"

namespace {

// A kernel-log phase: its verdict is only logged, the run goes on either way.
void kernel_log_phase(Logger &logger, const std::string &command, const std::vector<std::string> &hosts,
                      const std::string &user_name, const std::string &passwd, const std::string &log_dir,
                      const char *passed, const char *failed) {
    if (Multi_Executor(command, hosts, user_name, passwd, log_dir, logger).run())
        logger.log(DEBUG, passed);
    else
        logger.log(WARNING, failed);
}

}  // namespace

void run_phases(Logger &logger, const std::string &user_name, const std::string &passwd,
                const std::vector<std::string> &hosts, const std::string &log_dir, const Options &options) {
    kernel_log_phase(logger, "dmesg_prepare", hosts, user_name, passwd, log_dir, "开始收集dmesg",
                     "有节点dmesg收集准备失败，请检查日志！");
    init_execution_environment(logger, user_name, passwd, hosts, log_dir);
    if (!options.test_list.empty() || global_var.auto_test)
        logger.logf(DEBUG, "run_performance_test:{}", global_var.run_performance_test ? "True" : "False");
    kernel_log_phase(logger, "dmesg_collect", hosts, user_name, passwd, log_dir, "收集dmesg结束",
                     "有节点dmesg收集失败，请检查日志！");
    kernel_log_phase(logger, "analyse_dmesg", hosts, user_name, passwd, log_dir, "dmesg分析结束",
                     "有节点dmesg有错误，请检查日志！");
    summarize_test();
    clear_test_env_exit(logger, hosts, user_name, passwd, 0);
}
