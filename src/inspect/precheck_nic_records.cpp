// Multi_Executor::_log_rdma_records and net_driver_check: the RDMA record lines that the
// performance tests read back from the detailed log, and the Mellanox DKMS driver check.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/precheck_facts.h"
#include "parse/nic.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

namespace {

// Sends one command on the pre-check's session and gives its reply (echo first, trimmed), after
// the DEBUG command log line unless the command goes without one.
std::string send_logged(Session &session, Logger &logger, const std::string &ip, const std::string &command,
                        bool log_line = true) {
    if (log_line) logger.logf(DEBUG, "[{}] _try_pre_check执行：['{}']", ip, command);
    return std::string(trim(send_command(session, command)));
}

std::string host_nic_list(const std::string &ip) {
    const auto lists = global_var.mlx_list();
    const auto it = lists.find(ip);
    // Discovery failed on the host (its ERROR says why).
    if (it == lists.end()) throw std::runtime_error(fmt::format("[{}] 没有计算网卡列表：识别计算网卡失败", ip));
    return it->second;
}

std::string joined(const std::vector<std::string> &items) {
    return fmt::format("{}", fmt::join(items, ", "));
}

// The first record device's link rate (Gb/s, as ibstat prints it): that of its active port, read
// from the device's whole ibstat block, since a multi-port card lists a down port's rate too.
void log_bandwidth(Session &session, Logger &logger, const std::string &ip, const std::string &device) {
    const std::string reply = send_logged(session, logger, ip, "ibstat " + shell_quote(device));
    if (const auto rate = active_port_rate(reply, device)) {
        logger.logf(DEBUG, "[{}] RDMA bandwidth:{}", ip, *rate);
        record_inventory_fact(ip, inventory_fact::nic_rate, *rate);
    } else {
        logger.logf(DEBUG, "[{}] {} 没有Active状态的端口，不记录RDMA bandwidth", ip, device);
    }
}

void log_ib_records(Session &session, Logger &logger, const std::string &ip) {
    const std::string list_text = host_nic_list(ip);
    const auto devices = ib_active_devices(send_logged(session, logger, ip, "ibstat"), list_text);
    logger.logf(INFO, "[{}] RDMA Active device: {}", ip, joined(devices));
    record_inventory_fact(ip, inventory_fact::nic_count, std::to_string(devices.size()));
    if (!devices.empty()) log_bandwidth(session, logger, ip, devices.front());
}

void log_roce_records(Session &session, Logger &logger, const std::string &ip) {
    const std::string list_text = host_nic_list(ip);
    const auto links = roce_up_links(send_logged(session, logger, ip, "ibdev2netdev"), list_text);
    std::vector<std::pair<Rdma_Link, std::string>> triples;
    std::vector<std::string> devices, addresses, mtus;
    for (const auto &link : links) {
        const auto mtu = ifconfig_mtu(send_logged(session, logger, ip, "ifconfig " + shell_quote(link.interface)));
        if (mtu) {
            logger.logf(DEBUG, "[{}] ifname:{}, mtu:{}", ip, link.interface, *mtu);
            mtus.push_back(std::to_string(*mtu));
            if (*mtu < 9000)
                logger.logf(ERROR, "ifname:{}, mtu当前值为{}，小于9000，请设置为9000", link.interface, *mtu);
        }
        const std::string address = last_output_line(send_logged(
            session, logger, ip,
            fmt::format(R"(ip addr show dev "{}"| awk '/inet / {{print $2}}' | cut -d'/' -f1)", link.interface)));
        devices.push_back(link.device);
        addresses.push_back(address);
        triples.emplace_back(link, address);
    }
    logger.logf(DEBUG, "[{}] RDMA IP: {}", ip, joined(addresses));
    logger.logf(INFO, "[{}] RDMA Active device: {}", ip, joined(devices));
    logger.logf(DEBUG, "[{}] RDMA RAW Info: {}", ip, format_rdma_triples(triples));
    record_inventory_fact(ip, inventory_fact::nic_count, std::to_string(devices.size()));
    if (!mtus.empty()) record_inventory_fact(ip, inventory_fact::mtu, distinct_values(mtus));
    if (!devices.empty()) log_bandwidth(session, logger, ip, devices.front());
}

}  // namespace

void Multi_Executor::_log_rdma_records(const std::string &ip, Session &session, bool & /*failed*/) {
    const std::string type = global_var.cluster_type();
    if (type == "ib") log_ib_records(session, logger, ip);
    if (type == "roce") log_roce_records(session, logger, ip);
}

bool Multi_Executor::net_driver_check(const std::string &ip, bool /*only_mlx*/) {
    const auto session = make_session();
    wrap_login(*session, ip, context.user_name, context.passwd);
    const std::string reply = send_logged(*session, logger, ip, "modinfo mlx5_core", false);
    const Dkms_Driver driver = parse_modinfo_mlx5(reply);
    if (driver.filename && driver.version) {
        logger.logf(DEBUG, "[{}] {}", ip, *driver.filename);
        logger.logf(DEBUG, "[{}] {}", ip, *driver.version);
        logger.logf(DEBUG, "[{}] 网卡驱动状态正常", ip);
        return true;
    }
    logger.logf(DEBUG, "[{}] 网卡驱动状态异常", ip);
    logger.log(DEBUG, reply);
    return false;
}
