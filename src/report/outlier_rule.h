// The rule that finds a figure far below its fleet: against the median of the comparable
// figures, a share below it (`drop`) and three median absolute deviations, so that a fleet with
// a natural spread does not flag its slowest member.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The fewest comparable figures the rule judges; a smaller fleet has no median to trust.
inline constexpr std::size_t MIN_FLEET = 4;

struct Fleet_Stats {
    double median = 0;
    double mad = 0;  // median absolute deviation from the median
};

// The median and median absolute deviation of the figures (zeros for none). O(n).
Fleet_Stats fleet_stats(std::vector<double> figures);

// Whether `figure` lies below the median by more than `drop` of it and below median - 3·MAD
// (with MAD 0 the share alone decides). A median of 0 or less flags nothing.
bool is_low_outlier(double figure, const Fleet_Stats &stats, double drop);

// The places of the low outliers among `figures`, in order; nothing when there are fewer than
// `min_fleet` figures.
std::vector<std::size_t> low_outliers(const std::vector<double> &figures, double drop, Fleet_Stats &stats,
                                      std::size_t min_fleet = MIN_FLEET);

// One outlying pair of hosts.
struct Outlying_Pair {
    std::string source, destination;
    double figure = 0;
};

// The host that an outlying pair's slowness belongs to, with its worst figure and how many of
// the outlying pairs name it.
struct Outlying_Host {
    std::string host;
    double worst = 0;
    std::size_t pairs = 0;
};

// The hosts the outlying pairs of one slot come down to: the host in the most of them (ties:
// the worse figure, then the name) is named and its pairs set aside, until none is left. A host
// slow in every pair it takes part in is named once, not once per pair.
std::vector<Outlying_Host> outlying_hosts(const std::vector<Outlying_Pair> &pairs);
