// The search of the automatic diagnosis: which hosts or links of a failing cluster are at fault,
// found by testing groups of hosts with a test that fails when a group holds a faulty host or both
// ends of a faulty link. Pure: the rounds of tests come in through a callback, so the same code
// runs the collective test on the nodes and any "which groups fail" rule in the unit tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/list_utils.h"

// Runs one round: every group at once (the groups of a round never share a host, and each holds
// two hosts at least); one verdict per group in group order, true for a group that passed.
using Round_Runner = std::function<std::vector<bool>(const std::vector<Host_Group> &groups)>;

struct Fault_Search_Outcome {
    bool healthy = false;                   // the first round, over every host, passed
    std::vector<std::string> faulty_hosts;  // hosts that fail with a host known to be good
    std::vector<Host_Group> faulty_links;   // pairs that fail together though each host is good
    std::vector<Host_Group> unseparated;    // failing pairs no good host could tell apart
    std::vector<Host_Group> remaining;      // the failing groups the search ended on
    Host_Group smallest_failure;            // the smallest group seen to fail
    // No host ever passed, and a round in which every group failed held two pairs or more: no
    // host can be cleared, and the fault is not one host or one link (each pair holds a fault of
    // its own). The search ends there; `remaining` holds that round's pairs.
    bool nothing_cleared = false;
    std::size_t rounds = 0;                 // rounds run: launch slots, one after another
    std::size_t launches = 0;               // groups tested in all rounds

    // A failing cluster whose fault the search could not pin on hosts or links: every group
    // smaller than smallest_failure that was tested passed (a fault that needs that many hosts
    // together), or a flaky host's verdicts led nowhere.
    bool unlocated() const {
        return !healthy && !nothing_cleared && rounds > 0 && faulty_hosts.empty() && faulty_links.empty() &&
               unseparated.empty();
    }
};

// The search over `hosts` (in their order; every group and list of the outcome keeps it). One
// host alone is never tested: the outcome then has no round and the host as its remaining group.
//
// Rounds: the whole list first; a failing group is halved and both halves tested at once; when
// both halves pass, the fault needs hosts of both, and unions of their halves are tested until a
// failing pair is left; a failing pair is told apart by testing each of its hosts with a host
// known to be good. Faulty hosts and links found anywhere are all kept.
//
// At most fault_search_round_bound(n) rounds, whatever the verdicts (see the .cpp); when no
// group ever passes, at most 2·⌈log2 n⌉ + 4.
Fault_Search_Outcome search_faults(const Host_Group &hosts, const Round_Runner &run_round);

// 2·⌈log2 n⌉ + 2·n: the most rounds the search runs over n hosts.
std::size_t fault_search_round_bound(std::size_t n);
