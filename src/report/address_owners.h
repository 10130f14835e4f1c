// The hosts that own the compute (RDMA) addresses: a message that names a compute address
// belongs to the host that has it, which the run report files it under. Filled from the
// pre-check's "[{host}] RDMA IP: ..." records; safe for concurrent writers.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

class Address_Owners {
  public:
    // The host owns the addresses (empty ones are left out); a later owner of an address wins.
    void add(const std::string &host, const std::vector<std::string> &addresses);
    std::map<std::string, std::string> snapshot() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> owners_;  // address -> host
};

// The run's owners.
extern Address_Owners address_owners;

// The host an item belongs to: the address it names when that is a host of the list (or no
// owner is known), else the host that owns the address.
std::string owning_host(const std::string &address, const std::vector<std::string> &hosts,
                        const std::map<std::string, std::string> &owners);
