// The diagnosis' collective launches and sequential launch slots (rounds) over a model cluster,
// for one faulty host, for one faulty link and for no group ever passing, against the halving of
// earlier builds (group size count ÷ (2 × round), stopping at the first group of two or fewer)
// and against pairwise searches.
// A slot is one round: its launches run at once; slots run one after another.
//
// Build and run from the source root:
//   g++ -std=c++20 -O2 -Isrc bench/diagnosis_model_bench.cpp src/testcase/fault_search.cpp
//       src/base/list_utils.cpp -lfmt -o build/diagnosis_model_bench && build/diagnosis_model_bench
// (one command line).
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testcase/fault_search.h"

namespace {

struct Fault {
    std::size_t host = 0, other = 0;  // other == host: the host is faulty; else the link host-other
};

struct Tally {
    std::size_t cases = 0, slots_max = 0, launches_max = 0, missed = 0;
    double slots_sum = 0, launches_sum = 0;
    void add(std::size_t slots, std::size_t launches, bool found) {
        ++cases;
        slots_max = std::max(slots_max, slots);
        launches_max = std::max(launches_max, launches);
        slots_sum += static_cast<double>(slots);
        launches_sum += static_cast<double>(launches);
        missed += found ? 0 : 1;
    }
};

Host_Group hosts_of(std::size_t n) {
    Host_Group hosts;
    for (std::size_t i = 0; i < n; ++i) hosts.push_back("h" + std::to_string(i));
    return hosts;
}

bool fails(const Host_Group &group, const Host_Group &hosts, const Fault &fault) {
    const bool a = std::find(group.begin(), group.end(), hosts[fault.host]) != group.end();
    const bool b = std::find(group.begin(), group.end(), hosts[fault.other]) != group.end();
    return fault.host == fault.other ? a : a && b;
}

std::vector<bool> verdicts(const std::vector<Host_Group> &groups, const Host_Group &hosts, const Fault &fault) {
    std::vector<bool> passed;
    for (const auto &g : groups) passed.push_back(!fails(g, hosts, fault));
    return passed;
}

// This build's search: found when it names exactly the fault.
void run_search(const Host_Group &hosts, const Fault &fault, Tally &tally) {
    const auto out = search_faults(hosts, [&](const auto &groups) { return verdicts(groups, hosts, fault); });
    const bool found = fault.host == fault.other
                           ? out.faulty_hosts == Host_Group{hosts[fault.host]} && out.faulty_links.empty()
                           : out.faulty_links == std::vector<Host_Group>{{hosts[fault.host], hosts[fault.other]}};
    tally.add(out.rounds, out.launches, found);
}

// The halving of earlier builds: found when its last groups hold the fault (it names groups, not
// hosts; a link whose ends it separates ends in "no problem").
void run_old(const Host_Group &hosts, const Fault &fault, Tally &tally) {
    std::vector<Host_Group> groups = {hosts};
    std::size_t slots = 0, launches = 0;
    for (std::size_t round = 1; !groups.empty() && groups.front().size() > 1; ++round) {
        const auto passed = verdicts(groups, hosts, fault);
        ++slots;
        launches += groups.size();
        std::vector<Host_Group> failed;
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (!passed[i]) failed.push_back(groups[i]);
        groups = failed;
        if (groups.empty() || groups.front().size() == 2) break;
        const Host_Group joined = double_array_to_single(groups);
        groups = split_list(joined, static_cast<double>(std::max<std::size_t>(1, joined.size() / (2 * round))));
    }
    bool found = false;
    // Counted as found when a last group of two hosts or fewer holds the fault, though groups of
    // one host were never tested further.
    for (const auto &g : groups) found = found || (g.size() <= 2 && fails(g, hosts, fault));
    tally.add(slots, launches, found);
}

}  // namespace

int main() {
    std::printf("%-6s %-5s | %-24s | %-24s | %-16s | %-18s | %s\n", "hosts", "fault", "search slots max/mean",
                "search launches max/mean", "earlier slots max", "earlier found", "goal 2*log2(n)+4");
    std::mt19937 random(24);
    for (const std::size_t n : {8, 16, 32, 64, 128, 1024}) {
        const Host_Group hosts = hosts_of(n);
        std::size_t levels = 0;
        while ((std::size_t{1} << levels) < n) ++levels;
        for (const bool link : {false, true}) {
            std::vector<Fault> faults;
            if (!link) {
                for (std::size_t i = 0; i < n; ++i) faults.push_back({i, i});
            } else if (n <= 128) {
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = i + 1; j < n; ++j) faults.push_back({i, j});
            } else {
                for (int k = 0; k < 3000; ++k) {
                    const std::size_t i = random() % n, j = (i + 1 + random() % (n - 1)) % n;
                    faults.push_back({std::min(i, j), std::max(i, j)});
                }
            }
            Tally search, old;
            for (const auto &fault : faults) {
                run_search(hosts, fault, search);
                run_old(hosts, fault, old);
            }
            const double cases = static_cast<double>(search.cases);
            std::printf("%-6zu %-5s | %10zu / %-11.1f | %10zu / %-11.1f | %-16zu | %6zu of %-8zu | %zu%s\n", n,
                        link ? "link" : "host", search.slots_max, search.slots_sum / cases, search.launches_max,
                        search.launches_sum / cases, old.slots_max, old.cases - old.missed, old.cases, 2 * levels + 4,
                        search.missed ? "  SEARCH MISSED" : "");
        }
        // No group ever passes (every launch fails the same way): the search ends once two
        // disjoint pairs have failed, naming nothing.
        const auto never = search_faults(hosts, [](const auto &groups) { return std::vector<bool>(groups.size(), false); });
        std::printf("%-6zu none  | %10zu / %-11.1f | %10zu / %-11.1f | %-16s | %-18s | %zu%s\n", n, never.rounds,
                    static_cast<double>(never.rounds), never.launches, static_cast<double>(never.launches), "-",
                    never.nothing_cleared ? "nothing cleared" : "other", 2 * levels + 4,
                    never.rounds > 2 * levels + 4 ? "  OVER THE GOAL" : "");
        // Pairwise: the n/2 neighbour pairs one launch after another finds a faulty host (not a link
        // across pairs); every pair, n/2 at once in a round-robin, finds both in n-1 slots.
        std::printf("%-6zu pairs | neighbours: %zu launches, %zu slots; every pair: %zu launches, %zu slots\n", n,
                    n / 2, n / 2, n * (n - 1) / 2, n - 1);
    }
}
