// Multi_Executor compute-NIC discovery (operation "get_cluster_ib_hca"): the RDMA NICs that sit
// behind the GPUs' PCIe switches and run at the compute rate or more (global_var.min_compute_rate),
// the cluster's network type, fast NICs plugged in elsewhere, compute cards whose link came up
// slow; and the command syntax of the Broadcom NIC tool.
#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "base/exit_request.h"
#include "base/list_utils.h"
#include "base/reply.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "parse/discovery.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

namespace {

constexpr std::string_view kGpuDriverDir = "/sys/bus/pci/drivers/VANTOR";
constexpr std::string_view kMellanoxDriverDir = "/sys/bus/pci/drivers/mlx5_core";
constexpr std::string_view kBroadcomDriverDir = "/sys/bus/pci/drivers/bnxt_en";
constexpr std::string_view kNoActiveNic = "当前环境无状态为Active的IB网卡";

// The PCIe chain of every device bound to the driver, one per line. A driver that is not loaded
// has no devices: the listing's error line is no chain. (Read as one, the GPU driver's and the
// Broadcom driver's error lines would match each other as the same switch, and a node without
// the GPU driver would then query bnxtlist for a made-up NIC and fail where the tool is absent.)
std::vector<std::string> list_driver(Session &session, std::string_view driver_dir) {
    const std::string line =
        fmt::format(R"(ls -l --color=never {} | grep "devices" | sed 's/.*pci[^/]*\///')", driver_dir);
    const std::string reply = send_command(session, line);
    if (reply_contains(reply, "No such file or directory")) return {};
    return reply_output_lines(reply);
}

// Mellanox NICs whose root-port pair lies on some GPU's switch path (text containment); a NIC is
// added once per GPU path that holds it.
std::vector<std::string> mellanox_candidates(Logger &logger, const std::string &host,
                                             const std::vector<std::string> &gpu_paths,
                                             const std::vector<std::string> &nic_chains) {
    logger.logf(DEBUG, "[{}] all mlx5_core pcie: {}", host, format_list(nic_chains));
    std::vector<std::string> candidates;
    for (const auto &chain : nic_chains) {
        const std::string head = chain_head(chain);
        logger.logf(DEBUG, "[{}] check mlx5_core pcie: {}", host, head);
        if (head.empty()) continue;
        for (const auto &gpu_path : gpu_paths)
            if (gpu_path.find(head) != std::string::npos) candidates.push_back(short_address(chain));
    }
    return candidates;
}

// Broadcom NICs under exactly the same switch as a GPU. A chain too short to have a switch (empty
// switch path) matches nothing.
std::vector<std::string> broadcom_candidates(const std::vector<std::string> &gpu_paths,
                                             const std::vector<std::string> &nic_chains) {
    std::vector<std::string> candidates;
    for (const auto &chain : nic_chains) {
        const std::string path = gpu_switch_path(chain);
        if (path.empty()) continue;
        for (const auto &gpu_path : gpu_paths) {
            if (gpu_path == path) {
                candidates.push_back(short_address(chain));
                break;
            }
        }
    }
    return candidates;
}

void publish_compute_nics(Logger &logger, const std::string &host, const std::vector<std::string> &names) {
    std::string joined;
    for (const auto &name : names) joined += (joined.empty() ? "" : ",") + name;
    global_var.set_mlx_list_entry(host, joined);
    logger.logf(INFO, "[{}] 可用计算网卡搜索结果：{}", host, format_list(names));
}

// A card that would have been tested but whose port the subnet manager never brought up.
void warn_inactive_ports(Logger &logger, const std::string &host, const std::vector<std::string> &names,
                         const std::string &ibstat_text) {
    for (const auto &port : fast_linked_but_inactive(names, ibstat_text, global_var.min_compute_rate))
        logger.logf(WARNING, "[{}] {} 端口状态 {}（物理状态 {}），未加入测试：请检查子网管理器", host, port.name,
                    port.state, port.physical_state);
}

// A compute card whose port trained below the compute rate: out of the tests, but said.
void warn_degraded_links(Logger &logger, const std::string &host, const Ca_Table &cas,
                         const std::vector<std::string> &behind_gpus, const std::vector<std::string> &compute) {
    const long long min_rate = global_var.min_compute_rate;
    for (const auto &link : degraded_compute_links(cas, behind_gpus, compute, min_rate))
        logger.logf(WARNING, "[{}] {} 网卡Rate为{}，低于{}，链路可能降速，未加入测试，请检查！", host, link.name,
                    link.rate, min_rate);
}

// The network type of the first compute NIC that has one; stored run-wide (last writer wins).
bool publish_cluster_type(Logger &logger, const std::string &host, const std::string &ibstat_text,
                          const std::vector<std::string> &compute) {
    for (const auto &name : compute) {
        if (auto type = network_type(ibstat_text, name)) {
            global_var.set_cluster_type(*type);
            logger.logf(INFO, "[{}] 集群IB网络类型是 {}", host, *type);
            return true;
        }
    }
    return false;
}

}  // namespace

bool Multi_Executor::_get_calc_ib_and_cluster(const std::string &host) {
    std::string_view step = "login";
    try {
        auto session = make_session();
        wrap_login(*session, host, context.user_name, context.passwd);
        step = "ibstat";
        const std::string ibstat_text(trim(send_command(*session, "ibstat")));
        if (global_var.no_qora) {
            _get_calc_ib_and_cluster_no_qora(host, ibstat_text);
            return true;
        }
        const Ca_Table cas = parse_ca_table(ibstat_text);
        logger.logf(DEBUG, "[{}] all ca_rate: {}", host, format_ca_table(cas));

        step = "GPU switch paths";
        logger.logf(DEBUG, "[{}] search for all available vantor gpu", host);
        std::vector<std::string> gpu_paths;
        for (const auto &chain : list_driver(*session, kGpuDriverDir)) {
            gpu_paths.push_back(gpu_switch_path(chain));
            logger.logf(DEBUG, "[{}] pcie_switch add {}", host, gpu_paths.back());
        }

        step = "Mellanox NICs";
        logger.logf(DEBUG, "[{}] search for mlx", host);
        const auto mlx = mellanox_candidates(logger, host, gpu_paths, list_driver(*session, kMellanoxDriverDir));
        logger.logf(DEBUG, "[{}] mlx calc_ib_card add {}", host, format_list(mlx));
        std::vector<std::string> compute;
        if (!mlx.empty()) compute = mst_compute_names(send_command(*session, "sudo mst status -v"), mlx);

        step = "Broadcom NICs";
        logger.logf(DEBUG, "[{}] search for bnxt", host);
        const auto bnxt = broadcom_candidates(gpu_paths, list_driver(*session, kBroadcomDriverDir));
        logger.logf(DEBUG, "[{}] bnxt calc_ib_card add {}", host, format_list(bnxt));
        if (!bnxt.empty()) {
            for (auto &name : bnxtlist_compute_names(send_command(*session, "bnxtlist"), bnxt))
                compute.push_back(std::move(name));
        }

        step = "compute NIC filter";
        logger.logf(DEBUG, "[{}] filter bad ib card", host);
        const long long min_rate = global_var.min_compute_rate;
        const auto candidates = std::move(compute);
        compute = keep_fast_and_up(candidates, cas, min_rate);
        warn_inactive_ports(logger, host, candidates, ibstat_text);
        warn_degraded_links(logger, host, cas, candidates, compute);
        publish_compute_nics(logger, host, compute);
        if (!publish_cluster_type(logger, host, ibstat_text, compute))
            logger.logf(WARNING, "[{}] {}", host, kNoActiveNic);

        const auto misplaced = misplaced_fast_cas(cas, compute, min_rate);
        for (const auto &name : misplaced)
            logger.logf(WARNING, "[{}] {} 网卡Rate超过{}，位置可能插错，请检查！", host, name, min_rate);
        return misplaced.empty();
    } catch (const Exit_Request &) {
        throw;
    } catch (const std::exception &e) {
        logger.logf(ERROR, "[{}] _get_calc_ib_and_cluster执行失败！错误为：{}", host, e.what());
        logger.logf(DEBUG, "[{}] _get_calc_ib_and_cluster failed at step '{}': {}", host, step, e.what());
        return false;
    }
}

void Multi_Executor::_get_calc_ib_and_cluster_no_qora(const std::string &host, const std::string &ibstat_text) {
    const Ca_Table cas = parse_ca_table(ibstat_text);
    const auto compute = fast_and_up_cas(cas, global_var.min_compute_rate);
    std::vector<std::string> all;
    for (const auto &ca : cas) all.push_back(ca.name);
    warn_inactive_ports(logger, host, all, ibstat_text);
    // Without the GPU stack no card is known to sit behind a GPU: its model alone tells.
    warn_degraded_links(logger, host, cas, {}, compute);
    publish_compute_nics(logger, host, compute);
    if (!publish_cluster_type(logger, host, ibstat_text, compute))
        throw std::runtime_error(fmt::format("[{}] {}", host, kNoActiveNic));
}

std::pair<std::string, std::string> Multi_Executor::_bnxt_init_cmd(const std::string &host, Session &session) {
    const std::string version_query = R"(/usr/local/bin/niccli help | grep  "NIC CLI" | grep -oE "v[0-9]+")";
    logger.logf(DEBUG, "[{}] _bnxt_init_cmd执行：['{}']", host, version_query);
    const std::string version = reply_last_line(send_command(session, version_query));
    logger.logf(DEBUG, "[{}] niccli version is {}", host, version);
    auto syntax = niccli_syntax(version);
    if (!syntax) throw std::runtime_error("niccli version not supported");
    return *syntax;
}
