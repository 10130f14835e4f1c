// The bisection of the automatic diagnosis: run the collective test on groups of hosts, drop the
// groups that pass, cut the rest into smaller groups and go on, until the first group left has
// two hosts or fewer. Pure: the test runs and the messages come in through the callbacks.
#pragma once

#include <functional>
#include <vector>

#include "base/list_utils.h"

struct Bisection_Steps {
    // Runs the test on every group at once; one verdict per group, in group order.
    std::function<std::vector<bool>(const std::vector<Host_Group> &groups)> run_round;
    // Told the groups that failed a round, then the hosts they are joined into (may be empty).
    std::function<void(const std::vector<Host_Group> &remaining)> on_remaining;
    std::function<void(const Host_Group &joined)> on_joined;
};

// The group size of round r (from 1) for `count` hosts: count ÷ (2 × r), cut down, but at least
// one host, so that every round makes progress: once 2 × r exceeds the count the groups hold one
// host each and the next round is the last. The bisection therefore runs at most count ÷ 2 + 2
// rounds.
std::size_t bisection_group_size(std::size_t count, std::size_t round);

// The groups left: empty when every group passed.
std::vector<Host_Group> bisect(const Host_Group &hosts, const Bisection_Steps &steps);
