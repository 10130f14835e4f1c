// init_execution_environment: the baseline phases in order, with their frames and verdicts.
#include "run/baseline.h"

#include <algorithm>
#include <cstdlib>

#include "base/exit_request.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/compare.h"
#include "inspect/precheck_facts.h"
#include "remote/ssh_masters.h"
#include "report/run_report.h"
#include "run/env_table.h"
#include "run/home_sharing.h"
#include "run/remote_env.h"
#include "run/skipped_hosts.h"
#include "settings/compute_rate.h"
#include "ui/frame.h"

namespace {

const char *const DETAILS_HINT = "详情查看~/inspector_logs/detailed_info文件！";

// Logs the phase's verdict the way every phase does.
void report(Logger &logger, const std::string &phase, bool passed) {
    if (passed) {
        logger.logf(INFO, "{}所有节点成功 [PASS]", phase);
    } else {
        logger.logf(ERROR, "{}有节点失败 [FAIL]", phase);
        logger.log(INFO, DETAILS_HINT);
    }
}

// A phase that fails here ends the run once the environment blocks are removed.
[[noreturn]] void give_up(const Run_Context &run) {
    clear_test_env_exit(run, 1);
}

// The hosts that answer; the others end the run, or with the skip policy are left out.
Run_Context tool_environment_check(const Run_Context &run) {
    run_report().begin_phase("工具运行环境检查");
    auto executor = Multi_Executor("run_env_check", run);
    const bool passed = executor.run();
    report(run.logger, "工具运行环境检查", passed);
    if (passed) return run;
    // Nothing has been written to the nodes yet, so there is nothing to remove.
    if (!global_var.skip_unreachable) {
        run.logger.log(INFO, SKIP_SETTING_HINT);
        throw Exit_Request(1);
    }
    return leave_out_hosts(run, executor.failed_hosts(), "连接超时或失败");
}

Run_Context node_preset(const Run_Context &run) {
    run_report().begin_phase("初始化脚本运行环境");
    PrintFrame frame(run.logger, run.log_dir, "初始化脚本运行环境");
    frame.print_test_head();
    frame.print_test_content({"设置sudo免密", "设置用户组", "配置主机间的ssh公钥", "设置默认shell为bash"});
    auto executor = Multi_Executor("pre_set", run);
    const bool preset_passed = executor.run();
    // The preset changed groups and the login shell; a shared connection keeps what its login saw.
    ssh_masters().renew();
    if (!preset_passed) {
        report(run.logger, "初始化脚本运行环境", false);
        if (!global_var.skip_unreachable) {
            run.logger.log(INFO, SKIP_SETTING_HINT);
            give_up(run);
        }
    }
    const std::vector<std::string> failed = executor.failed_hosts();
    const Run_Context checked = leave_out_hosts(run, failed, "初始化脚本运行环境失败");
    if (!failed.empty()) {
        // Their blocks go now: nothing later in the run logs into them again.
        Run_Context left_out = run;
        left_out.hosts = failed;
        clear_test_env(left_out);
    }
    if (!executor.check_sudo()) {
        std::vector<std::string> without_sudo = executor.get_sudo_failure_ip();
        std::erase_if(without_sudo, [&](const std::string &host) {
            return std::find(checked.hosts.begin(), checked.hosts.end(), host) == checked.hosts.end();
        });
        if (!without_sudo.empty()) sudo_fallback(checked, without_sudo);
    }
    if (preset_passed) report(run.logger, "初始化脚本运行环境", true);
    frame.print_test_tail();
    return checked;
}

// False when some host failed; the run goes on either way.
bool network_discovery(const Run_Context &run) {
    run_report().begin_phase("自动识别IB网络类型和可用计算网卡");
    PrintFrame frame(run.logger, run.log_dir, "自动识别IB网络类型和可用计算网卡");
    frame.print_test_head();
    frame.print_test_content({"搜索系统中GPU", "搜索系统中可用计算网卡", "识别网络类型"});
    global_var.min_compute_rate = configured_min_compute_rate(run.logger, run.config_file);
    const bool passed = Multi_Executor("get_cluster_ib_hca", run).run();
    report(run.logger, "识别IB网络类型和可用计算网卡", passed);
    frame.print_test_tail();
    return passed;
}

// Every comparison runs, whatever the earlier ones found; no NIC-placement verdict counts as a
// failure. The inventory facts' odd ones out follow the comparisons.
bool cross_node_comparisons(const Run_Context &run) {
    bool same = compare_topo(run.logger, run.hosts);
    same = compare_hostname(run.logger, run.hosts) && same;
    same = compare_qora_version(run.logger, run.hosts) && same;
    same = compare_if_driver(run.logger, run.hosts) && same;
    same = compare_if_fw(run.logger, run.hosts) && same;
    same = compare_nic_topo(run.logger, run.hosts, run.log_dir).value_or(false) && same;
    // Warnings only: hosts that differ in these are worth a look, and no verdict depends on them.
    report_odd_inventory_facts(run.logger, run.hosts);
    return same;
}

bool baseline_check(const Run_Context &run) {
    run_report().begin_phase("基础环境检查");
    PrintFrame frame(run.logger, run.log_dir, "基础环境检查");
    frame.print_test_head();
    frame.print_test_content({"检查基础软件安装情况", "测试免密sudo", "检查用户组", "检查其他节点连通性",
                              "检查集群IB网络类型", "检查状态为Active的IB网卡是否存在", "生成topo信息", "检查IOMMU配置",
                              "检查PCIe ACS配置", "检查的CPU运行模式", "检查VBIOS版本", "检查GPU PCIE",
                              "检查GPU VANLINK", "检查系统锁页内存SIZE", "集群topo一致性判断", "集群主机名唯一性判断",
                              "集群QORA版本一致性判断",
                              "网卡相关检查（驱动，固件，链接状态，MRRS，MaxPayload，PFC，ECN）"});
    bool passed = Multi_Executor("pre_check", run).run();
    hand_facts_to_report(run.hosts);
    if (run.hosts.size() > 1) passed = cross_node_comparisons(run) && passed;
    report(run.logger, "基础环境检查", passed);
    frame.print_test_tail();
    return passed;
}

// A phase runs only once its per-host operation exists in the executor's table.
bool available(const char *command) {
    return Multi_Executor::has_operation(command);
}

}  // namespace

void qora_path_check(Logger &logger) {
    const char *name = "QORA_PATH";
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ::setenv(name, Global_Var::DEFAULT_QORA_PATH, 1);
        global_var.QORA_PATH = Global_Var::DEFAULT_QORA_PATH;
        logger.logf(DEBUG, "环境变量 {} 不存在，已设置为 {}", name, Global_Var::DEFAULT_QORA_PATH);
        return;
    }
    global_var.QORA_PATH = value;
    logger.logf(DEBUG, "环境变量 {} 已存在，值为 {}", name, global_var.QORA_PATH);
    require_plain_qora_path(logger, global_var.QORA_PATH);
}

Run_Context init_execution_environment(const Run_Context &configured) {
    Logger &logger = configured.logger;
    bool env_set_check_all_success = true;

    const Run_Context reached = tool_environment_check(configured);
    run_report().begin_phase("设置远程环境变量");
    qora_path_check(logger);
    detect_shared_homes(reached);
    set_test_env(reached);
    logger.log(INFO, "运行环境基础信息");
    print_run_env_info(logger);

    const Run_Context run = node_preset(reached);

    if (!global_var.run_without_sudo && !global_var.in_docker && available("get_cluster_ib_hca"))
        env_set_check_all_success = network_discovery(run) && env_set_check_all_success;

    if (global_var.skip_pre_check) return run;

    if (available("pre_check")) env_set_check_all_success = baseline_check(run) && env_set_check_all_success;

    if (!env_set_check_all_success && global_var.auto_test) {
        logger.log(ERROR, "自动诊断停止，请先处理之前测试中发现问题！");
        give_up(run);
    }
    return run;
}
