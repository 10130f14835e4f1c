// Hosts grouped by the value they reported, to name the odd ones out when a value that should be
// the same on every host is not.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Value_Group {
    std::string value;
    std::vector<std::string> hosts;  // in the order they were given
};

struct Value_Grouping {
    // Largest group first; groups of one size in the order their value first appeared.
    std::vector<Value_Group> groups;
    // The index of the one group larger than every other (0, also when it is the only group), or
    // npos when the largest size is shared: a tie.
    std::size_t majority = npos;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    bool differs() const { return groups.size() > 1; }
    bool tied() const { return differs() && majority == npos; }
};

// Groups (host, value) entries by exact value.
Value_Grouping group_by_value(const std::vector<std::pair<std::string, std::string>> &entries);

// The hosts for a console line: "[a, b, c]", or with more than `shown` hosts the first `shown` and
// the count: "[a, b, c 等共12个节点]".
std::string short_host_list(const std::vector<std::string> &hosts, std::size_t shown = 5);
