// The equality comparisons across hosts: topology type, host name, GPU-stack version, NIC driver
// and firmware versions, each read from its run-wide per-host table after the pre-check.
#include "inspect/compare.h"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "base/pcre_regex.h"
#include "utils/logger.h"
#include "utils/run_tables.h"

namespace {

struct Comparison {
    const char *passed;     // INFO when the table passes
    const char *host_line;  // INFO per host when it fails: host, value
    const char *failed;     // ERROR after the host lines
};

const Comparison kTopo{"所有节点的拓扑结构相同", "{}的拓扑结构是{}",
                       "有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kHostname{"所有节点的主机名唯一", "{}的主机名是{}",
                           "有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kQoraVersion{"所有节点的QORA版本相同", "{}的QORA版本是{}",
                              "有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kDriver{"所有节点的网卡驱动版本相同", "{}的网卡驱动版本是{}",
                         "有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kFirmware{"所有节点的网卡固件版本相同", "{}的网卡固件版本是{}",
                           "有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！"};

// Passes when the table holds `wanted` distinct values; otherwise lists every entry, then errs.
bool compare_table(Logger &logger, const Host_Table<std::string> &table, const Comparison &texts,
                   std::size_t wanted, const std::function<std::string(const std::string &)> &show) {
    const auto entries = table.snapshot();
    std::set<std::string> distinct;
    for (const auto &[host, value] : entries) distinct.insert(value);
    if (distinct.size() == wanted) {
        logger.log(INFO, texts.passed);
        return true;
    }
    for (const auto &[host, value] : entries) logger.log(INFO, fmt::format(fmt::runtime(texts.host_line), host, show(value)));
    logger.log(ERROR, texts.failed);
    return false;
}

std::string as_is(const std::string &value) {
    return value;
}

// The topology type is a pair of codes (PCIe topology, cluster type); ("-1", "-1") means the probe
// gave none. Shown as ['1', '0'] or "未知", whichever separators the stored text uses.
std::string show_topo_type(const std::string &value) {
    static const PcreRegex code(R"(-?\w+)");
    const auto codes = code.find_all(value);
    if (codes.size() != 2) return value;
    const std::string_view pcie = *codes[0].group(0), cluster = *codes[1].group(0);
    if (pcie == "-1" && cluster == "-1") return "未知";
    return fmt::format("['{}', '{}']", pcie, cluster);
}

}  // namespace

bool compare_topo(Logger &logger) {
    return compare_table(logger, all_topo_type, kTopo, 1, show_topo_type);
}

bool compare_hostname(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_hostname, kHostname, hosts.size(), as_is);
}

bool compare_qora_version(Logger &logger) {
    return compare_table(logger, all_qora_version, kQoraVersion, 1, as_is);
}

bool compare_if_driver(Logger &logger) {
    return compare_table(logger, all_if_driver_version, kDriver, 1, as_is);
}

bool compare_if_fw(Logger &logger) {
    return compare_table(logger, all_if_firmware_version, kFirmware, 1, as_is);
}
