/*
 * Narrows a failing host list by rounds: groups that pass are dropped, the rest are joined and
 * split into smaller groups.
 */
#include "testcase/bisection.h"

#include <algorithm>

// The round counts from 1, as 0 would divide by zero. Eight hosts give 4 in round 1 and 8 / 6 = 1
// in round 3.
std::size_t bisection_group_size(std::size_t count, std::size_t round) {
    return std::max<std::size_t>(1, count / (2 * round));
}

std::vector<Host_Group> bisect(const Host_Group &hosts, const Bisection_Steps &steps) {
    std::vector<Host_Group> groups = {hosts};
    for (std::size_t round = 1; !groups.empty() && groups.front().size() > 1; ++round) {
        const std::vector<bool> results = steps.run_round(groups);
        std::vector<Host_Group> failed;
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (i >= results.size() || !results[i]) failed.push_back(std::move(groups[i]));
        groups = std::move(failed);
        // Only the first group's size is checked.
        if (groups.empty() || groups.front().size() == 2) break;
        if (steps.on_remaining) steps.on_remaining(groups);
        const Host_Group joined = double_array_to_single(groups);
        if (steps.on_joined) steps.on_joined(joined);
        groups = split_list(joined, static_cast<double>(bisection_group_size(joined.size(), round)));
    }
    return groups;
}
