// The equality comparisons across hosts: topology type, host name, GPU-stack version, NIC driver
// and firmware versions, each read from its run-wide per-host table after the pre-check.
#include "inspect/compare.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "base/pcre_regex.h"
#include "executor/host_tables.h"
#include "inspect/compare_odd.h"
#include "log/logger.h"

namespace {

struct Comparison {
    const char *what;       // the compared value, in the lines about unread hosts
    bool may_stay_empty;    // no host fills the table in some runs (no GPU stack, network type or sudo)
    const char *passed;     // INFO when the table passes
    const char *host_line;  // INFO per host when it fails: host, value
    const char *failed;     // ERROR after the host lines
};

const Comparison kTopo{"拓扑结构", true, "所有节点的拓扑结构相同", "{}的拓扑结构是{}",
                       "有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kHostname{"主机名", false, "所有节点的主机名唯一", "{}的主机名是{}",
                           "有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kQoraVersion{"QORA版本", false, "所有节点的QORA版本相同", "{}的QORA版本是{}",
                              "有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kDriver{"网卡驱动版本", true, "所有节点的网卡驱动版本相同", "{}的网卡驱动版本是{}",
                         "有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！"};
const Comparison kFirmware{"网卡固件版本", true, "所有节点的网卡固件版本相同", "{}的网卡固件版本是{}",
                           "有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！"};

// How the values that were read must relate for the table to pass.
enum class Rule { all_equal, all_distinct };

// The hosts in host-list order with the values they stored (nothing: the host's pre-check ended
// before it read one). Without a host list, the table's own hosts.
std::vector<std::pair<std::string, std::optional<std::string>>> values_by_host(const Host_Table<std::string> &table,
                                                                               const std::vector<std::string> &hosts) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (hosts.empty()) {
        for (auto &[host, value] : table.snapshot()) out.emplace_back(host, std::move(value));
        return out;
    }
    for (const auto &host : hosts) out.emplace_back(host, table.get(host));
    return out;
}

// Passes when every host's value was read and the values follow the rule; otherwise lists every
// host, then errs. A host without a value is listed as unread and errs on its own: it is neither
// a duplicate nor a difference. A table that may stay empty and did has no host lines, only the
// ERROR.
bool compare_table(Logger &logger, const Host_Table<std::string> &table, const std::vector<std::string> &hosts,
                   const Comparison &texts, Rule rule, const std::function<std::string(const std::string &)> &show) {
    const auto entries = values_by_host(table, hosts);
    std::set<std::string> distinct;
    std::size_t read = 0;
    for (const auto &[host, value] : entries) {
        if (!value) continue;
        distinct.insert(*value);
        ++read;
    }
    if (read == 0 && texts.may_stay_empty) {
        logger.log(ERROR, texts.failed);
        return false;
    }
    const bool differ = rule == Rule::all_equal ? distinct.size() > 1 : distinct.size() < read;
    const bool unread = read < entries.size();
    if (!differ && !unread) {
        logger.log(INFO, texts.passed);
        return true;
    }
    for (const auto &[host, value] : entries) {
        if (value)
            logger.log(INFO, fmt::format(fmt::runtime(texts.host_line), host, show(*value)));
        else
            logger.logf(INFO, "{}的{}未能读取", host, texts.what);
    }
    if (differ) {
        logger.log(ERROR, texts.failed);
        std::vector<std::pair<std::string, std::string>> read_values;
        for (const auto &[host, value] : entries)
            if (value) read_values.emplace_back(host, show(*value));
        report_odd_one_out(logger, texts.what, texts.failed, read_values, rule == Rule::all_distinct);
    }
    if (unread) logger.logf(ERROR, "有节点的{}未能读取，无法比较，详情查看~/inspector_logs/detailed_info文件！", texts.what);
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

bool compare_topo(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_topo_type, hosts, kTopo, Rule::all_equal, show_topo_type);
}

bool compare_hostname(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_hostname, hosts, kHostname, Rule::all_distinct, as_is);
}

bool compare_qora_version(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_qora_version, hosts, kQoraVersion, Rule::all_equal, as_is);
}

bool compare_if_driver(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_if_driver_version, hosts, kDriver, Rule::all_equal, as_is);
}

bool compare_if_fw(Logger &logger, const std::vector<std::string> &hosts) {
    return compare_table(logger, all_if_firmware_version, hosts, kFirmware, Rule::all_equal, as_is);
}
