// The outliers among the figures one test measured: each figure compared with the like figures
// of the fleet (same test, same slot, same threshold) by the rule of report/outlier_rule.h.
//   ib_write     per device pair (memory kind included): the outlying host pairs of a slot come
//                down to the hosts they share, each named once with its worst figure
//   gdr_send_bw  per receiving host
//   vcoll_perf   per group, from 3 groups on (the automatic diagnosis' launches are left out)
//   p2p, p2p_s   per cell class: the same source and destination (and distance) across hosts
// Only figures that passed their threshold are flagged (a failed one already has its ERROR), but
// every figure counts towards the median.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "report/test_figures.h"

// The fewest collective groups compared.
inline constexpr std::size_t MIN_GROUPS = 3;

struct Fleet_Outliers {
    Outlier_Places places;
    std::vector<Outlier_Figure> found;
    std::vector<std::string> messages;  // one WARNING each, in the order of `found`
};

Fleet_Outliers find_fleet_outliers(std::span<const Pair_Figure> pairs, std::span<const Group_Figure> groups,
                                   std::span<const P2P_Matrix> matrices, double drop);
