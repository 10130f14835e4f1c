// Run-wide per-host result tables that per-host workers fill while a phase runs (each worker
// writes its own host's entry) and that the cross-node comparisons read after the phase.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

template <typename Value>
class Host_Table {
  public:
    void set(const std::string &host, Value value) {
        std::lock_guard lock(mutex_);
        entries_[host] = std::move(value);
    }
    std::optional<Value> get(const std::string &host) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(host);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    // Changes the host's entry in place, starting from a default value when it has none.
    template <typename Change>
    void update(const std::string &host, Change &&change) {
        std::lock_guard lock(mutex_);
        change(entries_[host]);
    }
    std::map<std::string, Value> snapshot() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> entries_;
};

// Host address -> topology type code read by the topology probe.
extern Host_Table<std::string> all_topo_type;
// Host address -> host name.
extern Host_Table<std::string> all_hostname;
// Host address -> GPU software stack version text.
extern Host_Table<std::string> all_qora_version;
// Host address -> NIC driver version / firmware version text.
extern Host_Table<std::string> all_if_driver_version;
extern Host_Table<std::string> all_if_firmware_version;
// Host address -> the answer of its key-login check to every other host, written by the node
// preset once every key is in place; the pre-check's SSH item of the same run reads it instead of
// logging in to every other host again.
extern Host_Table<std::string> all_peer_logins;
// Host address -> the host that writes in that host's home directory of the account: the first
// host, in host-list order, of the hosts whose home is one directory (an NFS home mounted on
// several nodes). Filled before anything is written to a home; a host without an entry (no other
// host shares its home, or none was looked for) writes in its own.
extern Host_Table<std::string> all_home_writers;
inline std::string home_writer(const std::string &host) {
    return all_home_writers.get(host).value_or(host);
}
// Host address -> the inventory facts its pre-check read: the fact as the console names it
// ("GPU型号") -> its value as read. After the pre-check the hosts are grouped by each fact.
extern Host_Table<std::map<std::string, std::string>> all_inventory_facts;
