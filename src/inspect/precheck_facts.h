// The inventory facts that the pre-check reads from every host, kept per host as read, and the
// lines after the pre-check that name the hosts whose value is not the others'.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// The facts by the names their lines give them. Each holds one text per host; a host that holds
// one value per device (a VBIOS per GPU, an MTU per interface) has them joined.
namespace inventory_fact {
inline constexpr const char *gpu_count = "GPU数量";
inline constexpr const char *gpu_model = "GPU型号";
inline constexpr const char *vbios = "GPU VBIOS版本";
inline constexpr const char *nic_count = "RDMA网卡数量";
inline constexpr const char *nic_rate = "RDMA网卡速率";
inline constexpr const char *mtu = "网卡MTU";
inline constexpr const char *locked_memory = "锁页内存";
inline constexpr const char *cpu_mode = "CPU模式";
}  // namespace inventory_fact

// Stores the host's value of the fact, trimmed, in all_inventory_facts.
void record_inventory_fact(const std::string &ip, const char *fact, std::string_view value);

// The distinct values in the order they first appear, each trimmed, joined by ", ".
std::string distinct_values(const std::vector<std::string> &values);

// The governors of a `cat .../scaling_governor` reply, one per CPU: the output lines that are a
// governor's name (a complaint about a missing file is none).
std::vector<std::string> cpu_governors(std::string_view reply);

// Records the host's GPU count (the number of GPU inventory files), model ("VENDER:DEVICE") and
// VBIOS from its GPU inventory files, in GPU order; no model or VBIOS without a file.
void record_gpu_facts(const std::string &ip, const std::vector<std::filesystem::path> &gpu_files);

// After the pre-check of every host: for each fact in the order above, groups the hosts of
// `hosts` that hold a value by value, and when the values differ names the odd ones at WARNING.
void report_odd_inventory_facts(Logger &logger, const std::vector<std::string> &hosts);

// Hands every fact the run read of the hosts (those above, the GPU-stack version, the NIC firmware
// and driver versions, the host name and topology type) to the run report's table.
void hand_facts_to_report(const std::vector<std::string> &hosts);
