// The outlier rule: the fleet's median and MAD, and the hosts that outlying pairs come down to.
#include "report/outlier_rule.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

// The median of the values (reordered in place); 0 for none.
double median_in_place(std::vector<double> &values) {
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

}  // namespace

Fleet_Stats fleet_stats(std::vector<double> figures) {
    Fleet_Stats stats;
    stats.median = median_in_place(figures);
    for (double &f : figures) f = std::fabs(f - stats.median);
    stats.mad = median_in_place(figures);
    return stats;
}

bool is_low_outlier(double figure, const Fleet_Stats &stats, double drop) {
    if (stats.median <= 0) return false;
    return figure < stats.median * (1 - drop) && figure < stats.median - 3 * stats.mad;
}

std::vector<std::size_t> low_outliers(const std::vector<double> &figures, double drop, Fleet_Stats &stats,
                                      std::size_t min_fleet) {
    stats = {};
    if (figures.size() < min_fleet) return {};
    stats = fleet_stats(figures);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < figures.size(); ++i)
        if (is_low_outlier(figures[i], stats, drop)) out.push_back(i);
    return out;
}

std::vector<Outlying_Host> outlying_hosts(const std::vector<Outlying_Pair> &pairs) {
    // Per host: its pairs, worst figure and count of pairs not yet set aside. A set ordered by
    // (most pairs left, worst figure, name) gives the next host in O(log n): O(k log k) in all.
    struct Tally {
        std::vector<std::size_t> pairs;
        double worst = 0;
        std::size_t left = 0;
    };
    std::map<std::string, Tally> tally;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto &p = pairs[i];
        for (const auto *host : {&p.source, &p.destination}) {
            if (host == &p.destination && p.destination == p.source) continue;
            auto &t = tally[*host];
            t.worst = t.pairs.empty() ? p.figure : std::min(t.worst, p.figure);
            t.pairs.push_back(i);
            ++t.left;
        }
    }
    using Key = std::tuple<std::size_t, double, std::string>;  // (-left as complement, worst, host)
    auto key = [&](const std::string &host) {
        const auto &t = tally.at(host);
        return Key{pairs.size() - t.left, t.worst, host};
    };
    std::set<Key> order;
    for (const auto &[host, t] : tally) order.insert(key(host));
    std::vector<bool> covered(pairs.size(), false);
    std::vector<Outlying_Host> named;
    while (!order.empty()) {
        const std::string host = std::get<2>(*order.begin());
        order.erase(order.begin());
        auto &t = tally.at(host);
        if (t.left == 0) continue;
        named.push_back({host, t.worst, t.pairs.size()});
        for (const std::size_t i : t.pairs) {
            if (covered[i]) continue;
            covered[i] = true;
            const std::string &other = pairs[i].source == host ? pairs[i].destination : pairs[i].source;
            if (other == host) continue;
            order.erase(key(other));
            --tally.at(other).left;
            order.insert(key(other));
        }
        t.left = 0;
    }
    return named;
}
