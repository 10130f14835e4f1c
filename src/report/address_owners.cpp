// The run-wide table of compute addresses and their hosts.
#include "report/address_owners.h"

#include <algorithm>

Address_Owners address_owners;

void Address_Owners::add(const std::string &host, const std::vector<std::string> &addresses) {
    std::lock_guard lock(mutex_);
    for (const auto &address : addresses)
        if (!address.empty() && address != host) owners_[address] = host;
}

std::map<std::string, std::string> Address_Owners::snapshot() const {
    std::lock_guard lock(mutex_);
    return owners_;
}

void Address_Owners::clear() {
    std::lock_guard lock(mutex_);
    owners_.clear();
}

std::string owning_host(const std::string &address, const std::vector<std::string> &hosts,
                        const std::map<std::string, std::string> &owners) {
    if (std::find(hosts.begin(), hosts.end(), address) != hosts.end()) return address;
    const auto it = owners.find(address);
    return it == owners.end() ? address : it->second;
}
