// The inventory facts a run report holds per host, under short ASCII keys: the pre-check hands
// them over once it has read them, the report writes them as "inventory", and a later run or
// --compare tells what changed on a host.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct Fact_Name {
    const char *key;    // "nic_firmware", as the report and the check ids name it
    const char *label;  // "网卡固件版本", as the console names it
};

// Every fact in the order a host's changes are shown.
inline constexpr Fact_Name kReportedFacts[] = {
    {"hostname", "主机名"},          {"topo_type", "拓扑结构"},        {"gpu_count", "GPU数量"},
    {"gpu_model", "GPU型号"},        {"vbios", "GPU VBIOS版本"},       {"qora_version", "QORA版本"},
    {"nic_count", "RDMA网卡数量"},   {"nic_rate", "RDMA网卡速率"},     {"nic_firmware", "网卡固件版本"},
    {"nic_driver", "网卡驱动版本"},  {"mtu", "网卡MTU"},               {"locked_memory", "锁页内存"},
    {"cpu_mode", "CPU模式"},
};

// The console's name of a fact's key; the key itself for one it does not know.
std::string_view fact_label(std::string_view key);
// The key of a fact the console names so; empty for none.
std::string_view fact_key(std::string_view label);

// Host address -> fact key -> value as read.
class Reported_Facts {
  public:
    void set(const std::string &host, const std::string &key, std::string value) {
        std::lock_guard lock(mutex_);
        facts_[host][key] = std::move(value);
    }
    std::map<std::string, std::map<std::string, std::string>> snapshot() const {
        std::lock_guard lock(mutex_);
        return facts_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        facts_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> facts_;
};

extern Reported_Facts all_reported_facts;
