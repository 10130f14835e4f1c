// Grouping a test's figures into like ones, judging each group, and the outliers' messages.
#include "report/fleet_outliers.h"

#include <fmt/format.h>

#include <map>

#include "report/outlier_rule.h"

namespace {

// Finds the figures that sit far below those of their peers and turns them into warnings. The
// pairs, groups and matrix cells each go through the same steps: figures are sorted into groups by
// a text key, low_outliers picks the low places of a group and fills its statistics, and each
// place is mapped back to its input entry. All three append to one Fleet_Outliers, where `found`
// and `messages` grow together and stay index for index in step. `places` holds positions in the
// input spans, so it is only meaningful beside the same spans.
constexpr const char *IB_WRITE_OUTLIER = "[{}] ib_write {} 带宽 {} MB/s，低于集群中位数 {} MB/s 的 {}%（离群，涉及{}个主机对）";
constexpr const char *GDR_OUTLIER = "[{}] gdr_send_bw 带宽 {} MB/s，低于集群中位数 {} MB/s 的 {}%（离群）";
constexpr const char *VCOLL_OUTLIER = "[{}] vcoll_perf 测试组{} 总线带宽 {} GB/s，低于各组中位数 {} GB/s 的 {}%（离群）";
constexpr const char *P2P_OUTLIER = "[{}] {} {} 带宽 {} GB/s，低于集群中位数 {} GB/s 的 {}%（离群）";

std::string outlier_mb(double value) { return fmt::format("{:.0f}", value); }
std::string outlier_gb(double value) { return fmt::format("{:.2f}", value); }
// The share is a fraction of the median, so 300 against a median of 400 gives 0.75 and prints as
// "75"; the "%" sign comes from the message template.
std::string outlier_percent(double share) { return fmt::format("{:.0f}", share * 100); }

std::string outlier_group_hosts(const std::vector<std::string> &hosts) {
    std::string out;
    for (const auto &h : hosts) out += (out.empty() ? "" : ",") + h;
    return out;
}

// The figures of one comparable group: their places and values.
struct Like_Figures {
    std::vector<std::size_t> places;
    std::vector<double> values;
};

// Judges each group; `flag(group, place_in_group, stats)` is called for each low outlier.
template <typename Flag>
void judge_groups(const std::map<std::string, Like_Figures> &groups, double drop, std::size_t min_fleet, Flag flag) {
    // The groups come in key order because the map is sorted, which keeps the order of the
    // warnings the same for the same input.
    for (const auto &[key, like] : groups) {
        Fleet_Stats stats;
        // low_outliers yields indexes into like.values. `places` is filled in step with `values`,
        // so the same index leads back to the caller's entry.
        for (const std::size_t i : low_outliers(like.values, drop, stats, min_fleet))
            flag(like, like.places[i], stats);
    }
}

void pair_outliers(std::span<const Pair_Figure> pairs, double drop, Fleet_Outliers &out) {
    std::map<std::string, Like_Figures> groups;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto &p = pairs[i];
        if (!p.figure) continue;
        // The line feeds keep the parts of the key apart, so that different parts cannot run
        // together into the same text. Since the test is part of the key, a group is either wholly
        // ib_write or wholly another test.
        auto &g = groups[fmt::format("{}\n{}\n{}", p.test, p.series, p.limit)];
        g.places.push_back(i);
        g.values.push_back(*p.figure);
    }
    for (const auto &[key, like] : groups) {
        Fleet_Stats stats;
        std::vector<Outlying_Pair> slow;
        // The call also fills `stats`, whose median is still needed after this loop for the
        // ib_write hosts.
        for (const std::size_t at : low_outliers(like.values, drop, stats)) {
            const auto &p = pairs[like.places[at]];
            // Checked only here and not while grouping, so a failed pair still counts towards the
            // median but is not reported.
            if (!p.passed) continue;
            // Recorded for every outlying pair, also for ib_write, where several pairs may come
            // down to one host. `places.pairs` can therefore be longer than the list of findings.
            out.places.pairs.push_back(like.places[at]);
            if (p.test == "ib_write") {
                // ib_write pairs are held back until the whole group is read, because
                // outlying_hosts needs them together to name the hosts.
                slow.push_back({p.source, p.destination, *p.figure});
                continue;
            }
            // One figure per receiving host.
            const double share = *p.figure / stats.median;
            out.found.push_back({p.test, p.destination, p.series, *p.figure, stats.median, share});
            out.messages.push_back(
                fmt::format(fmt::runtime(GDR_OUTLIER), p.destination, outlier_mb(*p.figure), outlier_mb(stats.median), outlier_percent(share)));
        }
        if (slow.empty()) continue;
        // Any member would do: the series is part of the key, so all pairs of the group share it.
        const auto &series = pairs[like.places.front()].series;
        for (const auto &host : outlying_hosts(slow)) {
            const double share = host.worst / stats.median;
            out.found.push_back({"ib_write", host.host, series, host.worst, stats.median, share});
            out.messages.push_back(fmt::format(fmt::runtime(IB_WRITE_OUTLIER), host.host, series, outlier_mb(host.worst),
                                               outlier_mb(stats.median), outlier_percent(share), host.pairs));
        }
    }
}

void group_outliers(std::span<const Group_Figure> launches, double drop, Fleet_Outliers &out) {
    std::map<std::string, Like_Figures> groups;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const auto &g = launches[i];
        // Groups without hosts are dropped here, which is what allows g.hosts.front() in the
        // message below.
        if (!g.figure || g.diagnosis || g.hosts.empty()) continue;
        // Groups launched without a limit form a group of their own and are not compared with
        // those that have one.
        auto &like = groups[g.limit ? fmt::format("{}", *g.limit) : ""];
        like.places.push_back(i);
        like.values.push_back(*g.figure);
    }
    judge_groups(groups, drop, MIN_GROUPS, [&](const Like_Figures &, std::size_t at, const Fleet_Stats &stats) {
        const auto &g = launches[at];
        // Only an explicit failure is skipped; a group whose `passed` is unset can still be
        // flagged.
        if (g.passed && !*g.passed) return;
        const double share = *g.figure / stats.median;
        const std::string hosts = outlier_group_hosts(g.hosts);
        out.places.groups.push_back(at);
        out.found.push_back({"vcoll_perf", hosts, "", *g.figure, stats.median, share});
        out.messages.push_back(fmt::format(fmt::runtime(VCOLL_OUTLIER), g.hosts.front(), hosts, outlier_gb(*g.figure),
                                           outlier_gb(stats.median), outlier_percent(share)));
    });
}

void cell_outliers(std::span<const P2P_Matrix> matrices, double drop, Fleet_Outliers &out) {
    std::map<std::string, Like_Figures> groups;
    // A cell needs two indexes but Like_Figures stores one, so `places` holds an index into this
    // list, which gives the matrix and the cell.
    std::vector<std::pair<std::size_t, std::size_t>> cells;  // a group place: (matrix, cell)
    for (std::size_t m = 0; m < matrices.size(); ++m)
        for (std::size_t c = 0; c < matrices[m].cells.size(); ++c) {
            const auto &cell = matrices[m].cells[c];
            if (!cell.figure || cell.data_error) continue;
            auto &like = groups[fmt::format("{}\n{}\n{}\n{}\n{}", matrices[m].test, cell.source, cell.destination,
                                            cell.label, cell.limit_text)];
            // Must come before the emplace_back below: the current size is the index the new entry
            // is about to get.
            like.places.push_back(cells.size());
            like.values.push_back(*cell.figure);
            cells.emplace_back(m, c);
        }
    judge_groups(groups, drop, MIN_FLEET, [&](const Like_Figures &, std::size_t at, const Fleet_Stats &stats) {
        const auto [m, c] = cells[at];
        const auto &matrix = matrices[m];
        const auto &cell = matrix.cells[c];
        if (!cell.passed) return;
        const double share = *cell.figure / stats.median;
        const std::string slot = cell.source + " → " + cell.destination;
        out.places.cells.emplace_back(m, c);
        out.found.push_back({matrix.test, matrix.host, slot, *cell.figure, stats.median, share});
        // The message is headed by the first host alone: "a,b" gives "a". Without a comma find
        // returns npos and substr keeps the whole name.
        const std::string first = matrix.host.substr(0, matrix.host.find(','));
        out.messages.push_back(fmt::format(fmt::runtime(P2P_OUTLIER), first, matrix.test, slot, outlier_gb(*cell.figure),
                                           outlier_gb(stats.median), outlier_percent(share)));
    });
}

}  // namespace

Fleet_Outliers find_fleet_outliers(std::span<const Pair_Figure> pairs, std::span<const Group_Figure> groups,
                                   std::span<const P2P_Matrix> matrices, double drop) {
    Fleet_Outliers out;
    pair_outliers(pairs, drop, out);
    group_outliers(groups, drop, out);
    cell_outliers(matrices, drop, out);
    return out;
}
