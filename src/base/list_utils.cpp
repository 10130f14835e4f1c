// Host list helpers.
#include "base/list_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

std::vector<Host_Group> split_list(const Host_Group &list, double chunk_size) {
    const double whole = std::trunc(chunk_size);
    // Written as a negation so that NaN, which fails every comparison, is rejected too. 0.9 is cut
    // to 0 and also refused.
    if (!(whole >= 1.0)) throw std::invalid_argument(fmt::format("分组大小必须至少为1，实际为{}", chunk_size));
    // Limiting to the list's length first avoids converting a double too large for size_t,
    // infinity included. For an empty list size is 0, but the loop below never starts. Five
    // entries with 2.7 give pieces of 2, 2 and 1.
    const std::size_t size = whole >= static_cast<double>(list.size()) ? list.size() : static_cast<std::size_t>(whole);
    std::vector<Host_Group> out;
    for (std::size_t at = 0; at < list.size(); at += size) {
        const std::size_t end = std::min(list.size(), at + size);
        out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(at), list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

Host_Group double_array_to_single(const std::vector<Host_Group> &lists) {
    Host_Group out;
    for (const auto &inner : lists) out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

Host_Group drop_repeats(Host_Group list) {
    std::unordered_set<std::string> seen;
    Host_Group out;
    // The set keeps its own copy of the entry, so moving the original out afterwards is fine.
    for (auto &entry : list)
        if (seen.insert(entry).second) out.push_back(std::move(entry));
    return out;
}

std::string format_list(const Host_Group &list) {
    std::string out = "[";
    // Quotes inside an entry are not escaped.
    for (std::size_t i = 0; i < list.size(); ++i) out += fmt::format("{}'{}'", i ? ", " : "", list[i]);
    return out + "]";
}

Host_Group walk_order(const Host_Group &hosts, const std::string &self) {
    const auto place = std::find(hosts.begin(), hosts.end(), self);
    if (place == hosts.end()) return hosts;
    // For a, b, c and self b the order is c, a. Only the first match of self is left out.
    Host_Group order(place + 1, hosts.end());
    order.insert(order.end(), hosts.begin(), place);
    return order;
}
