// Grouping hosts by value and the short host lists of console lines.
#include "base/value_groups.h"

#include <algorithm>

Value_Grouping group_by_value(const std::vector<std::pair<std::string, std::string>> &entries) {
    Value_Grouping out;
    for (const auto &[host, value] : entries) {
        // A linear search keeps the groups in the order their values first appeared, which the
        // stable sort below depends on.
        auto it = std::find_if(out.groups.begin(), out.groups.end(),
                               [&value](const Value_Group &g) { return g.value == value; });
        if (it == out.groups.end())
            out.groups.push_back({value, {host}});
        else
            it->hosts.push_back(host);
    }
    // Stable: among groups of one size the first value seen stays first.
    std::stable_sort(out.groups.begin(), out.groups.end(),
                     [](const Value_Group &a, const Value_Group &b) { return a.hosts.size() > b.hosts.size(); });
    // After the sort, comparing the first two sizes is enough: 3, 2, 2 gives majority 0, while 2,
    // 2, 1 leaves npos. No entries also leave npos.
    if (out.groups.size() == 1 || (out.groups.size() > 1 && out.groups[0].hosts.size() > out.groups[1].hosts.size()))
        out.majority = 0;
    return out;
}

std::string short_host_list(const std::vector<std::string> &hosts, std::size_t shown) {
    std::string out = "[";
    // The count added below is the total, not the remainder: 7 hosts with 5 shown end in 7.
    const std::size_t listed = std::min(hosts.size(), shown);
    for (std::size_t i = 0; i < listed; ++i) out += (i ? ", " : "") + hosts[i];
    if (listed < hosts.size()) out += " 等共" + std::to_string(hosts.size()) + "个节点";
    return out + "]";
}
