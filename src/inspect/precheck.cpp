// Multi_Executor::_try_pre_check: the per-host baseline check, its items in their fixed order, the
// failure flag they set, the local-mode question and the one handler around all of it.
#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "base/exit_request.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/precheck_items.h"
#include "inspect/precheck_support.h"
#include "platform/terminal.h"
#include "remote/session_factory.h"
#include "settings/config_lookup.h"

namespace {

std::runtime_error items_failed(const std::string &ip) {
    return std::runtime_error(fmt::format("[{}] 有项目检查失败，请检查【ERROR】项！详情可查询日志。", ip));
}

enum class Nic_Choice { check, skip, pass };

// In local mode the operator decides whether the NIC items run. An invalid reply lets the host
// pass at once; no reply within 60 s, or no terminal at all, skips the NIC items.
Nic_Choice ask_local_nic_checks(Logger &logger, const std::string &ip) {
    const auto answer = ask_precheck_question(
        logger,
        [&ip](int seconds) {
            return fmt::format("[INPUT] [{}]单机模式是否需要网卡相关检查【18项】({}s后默认no)? (n/y): ", ip, seconds);
        },
        60);
    if (!answer) return Nic_Choice::pass;
    if (*answer == "y" || *answer == "Y") return Nic_Choice::check;
    logger.logf(INFO, "[{}] 跳过网卡检查", ip);
    return Nic_Choice::skip;
}

// A Broadcom NIC among the host's inventory (vendor 0x14e4).
bool inventory_has_broadcom(const std::string &topo_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(topo_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("NIC", 0) == 0 && get_config(it->path().string(), "NIC", "vendor") == "0x14e4") return true;
    }
    return false;
}

}  // namespace

bool Multi_Executor::_try_pre_check(const std::string &ip) {
    try {
        auto session = make_session();
        wrap_login(*session, ip, context.user_name, context.passwd);
        logger.logf(DEBUG, "[{}] pre_check ssh登录成功！", ip);
        Precheck_Run run{*this, ip, *session, precheck_config_file(*this)};

        check_installed_software(run);
        check_passwordless_sudo(run);
        if (!global_var.in_docker) check_video_group(run);
        check_ssh_between_hosts(run);
        logger.logf(DEBUG, "[{}] 生成topo信息", ip);
        _gen_topo(ip, context.log_dir + "/" + ip);
        check_iommu(run);
        check_pcie_acs(run);
        cpu_mode_check(ip);
        logger.logf(DEBUG, "[{}] 服务器配置检查完成！", ip);
        logger.logf(DEBUG, "[{}] 获取节点拓扑类型", ip);
        if (!global_var.no_qora && !identify_topo(ip, *session)) run.failed = true;
        if (global_var.in_docker) check_container_mappings(run);
        _check_gpu_items(ip, *session, run.failed);
        logger.logf(DEBUG, "[{}] 开始获取hostname", ip);
        get_hostname(ip, *session);
        check_lock_in_memory_size(ip, *session, run.config("lock_in_memory").value_or(""));
        record_qora_version(run);

        // Without sudo, or without a known network, the NIC items cannot run: the host passes.
        if (global_var.run_without_sudo || global_var.cluster_type().empty()) return true;
        if (global_var.local_test && !global_var.run_performance_test) {
            switch (ask_local_nic_checks(logger, ip)) {
                case Nic_Choice::pass:
                    return true;
                case Nic_Choice::skip:
                    if (run.failed) throw items_failed(ip);
                    return true;
                case Nic_Choice::check:
                    break;
            }
        }
        logger.logf(DEBUG, "[{}] 开始网卡检查", ip);
        _check_nic_items(ip, *session, run.failed);
        _log_rdma_records(ip, *session, run.failed);
        const bool only_mlx = !inventory_has_broadcom(context.log_dir + "/" + ip + "/topo");
        if (!net_driver_check(ip, only_mlx)) run.failed = true;
        if (run.failed) throw items_failed(ip);
        return true;
    } catch (const Exit_Request &) {
        throw;
    } catch (const std::exception &e) {
        logger.logf(ERROR, "[{}] pre check 基础环境检查失败！错误为：{}", ip, e.what());
        log_failure_details(logger, ip, e);
        return false;
    }
}
