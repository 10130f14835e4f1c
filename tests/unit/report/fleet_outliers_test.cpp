// The outliers of a test's figures: like figures grouped, one line per slow host and slot, and
// the messages with their check ids.
#include "report/fleet_outliers.h"

#include <gtest/gtest.h>

#include "report/check_ids.h"

namespace {

// The pair is marked as passed without comparing figure and limit; a test that needs a failed pair
// changes the flag itself.
Pair_Figure pair_of(const std::string &test, const std::string &source, const std::string &destination,
                    const std::string &series, double figure, double limit = 10000) {
    Pair_Figure p;
    p.test = test;
    p.source = source;
    p.destination = destination;
    p.series = series;
    p.figure = figure;
    p.limit = limit;
    p.passed = true;
    return p;
}

// Every ordered pair of `hosts` on each slot at `healthy` MB/s, those written from `slow` at
// `slow_figure`.
std::vector<Pair_Figure> write_pairs(const std::vector<std::string> &hosts, const std::vector<std::string> &slots,
                                     const std::string &slow, double slow_figure, double healthy = 23405) {
    std::vector<Pair_Figure> out;
    for (const auto &slot : slots)
        for (const auto &s : hosts)
            for (const auto &d : hosts) {
                // A host does not write to itself, so six hosts give 30 ordered pairs per slot,
                // five of them from any one host.
                if (s == d) continue;
                out.push_back(pair_of("ib_write", s, d, slot, s == slow ? slow_figure : healthy));
            }
    return out;
}

// With six hosts, one slow writer accounts for 5 of 30 figures, so the median stays at the healthy
// value.
const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};

}  // namespace

TEST(FleetOutliers, OneSlowWriterIsNamedOncePerSlot) {
    const auto pairs = write_pairs(kHosts, {"mlx5_0 → mlx5_0", "mlx5_0 → mlx5_1"}, "10.0.0.5", 16012);
    // The last argument is the tolerated shortfall from the median: at 0.10 and a median of 23405,
    // the slow 16012 lies well under the 90% mark of about 21065.
    const auto out = find_fleet_outliers(pairs, {}, {}, 0.10);
    ASSERT_EQ(out.messages.size(), 2u);
    // 16012 / 23405 is 0.684, shown as 68%. The five slow pairs of this slot are folded into one
    // line that names their common source.
    EXPECT_EQ(out.messages[0], "[10.0.0.5] ib_write mlx5_0 → mlx5_0 带宽 16012 MB/s，低于集群中位数 23405 MB/s 的 68%（离群，涉及5个主机对）");
    EXPECT_EQ(check_id(out.messages[0]), "perf.outlier_ib_write");
    ASSERT_EQ(out.found.size(), 2u);
    EXPECT_EQ(out.found[1].host, "10.0.0.5");
    EXPECT_EQ(out.found[1].slot, "mlx5_0 → mlx5_1");
    EXPECT_NEAR(out.found[1].share, 16012.0 / 23405, 1e-9);
    // Five slow pairs on each of two slots. places.pairs holds indices into the input vector,
    // which the loop below uses to look the pairs up again.
    EXPECT_EQ(out.places.pairs.size(), 10u);  // every slow pair is marked
    for (const auto i : out.places.pairs) EXPECT_EQ(pairs[i].source, "10.0.0.5");
}

TEST(FleetOutliers, NothingForAHealthyFleetOrAFailedPair) {
    // An empty slow host matches no source, so all pairs get the healthy figure and the 0 goes
    // unused.
    EXPECT_TRUE(find_fleet_outliers(write_pairs(kHosts, {"a"}, "", 0), {}, {}, 0.10).messages.empty());
    // Below its threshold the pair has its ERROR already; it still counts towards the median.
    auto pairs = write_pairs(kHosts, {"a"}, "10.0.0.5", 9000);
    // 9000 is under pair_of's default limit of 10000, so the slow host's pairs are marked as
    // failed, as a real run would do.
    for (auto &p : pairs) p.passed = p.source != "10.0.0.5";
    EXPECT_TRUE(find_fleet_outliers(pairs, {}, {}, 0.10).messages.empty());
    // Different thresholds are different classes: a slow pair alone in its class is not judged.
    pairs = write_pairs({"h1", "h2", "h3"}, {"a"}, "", 0);
    // The first pair gets a limit of its own and a figure of 100. Measured against the other five
    // at 23405 it would stand out at once, so an empty result shows that limits separate the
    // classes.
    pairs[0].limit = 5;
    pairs[0].figure = 100;
    EXPECT_TRUE(find_fleet_outliers(pairs, {}, {}, 0.10).messages.empty());
}

TEST(FleetOutliers, ReceivingHostsGroupsAndCells) {
    std::vector<Pair_Figure> gdr;
    for (std::size_t i = 0; i < 5; ++i)
        gdr.push_back(pair_of("gdr_send_bw", kHosts[(i + 1) % 5], kHosts[i], "", i == 2 ? 15000.0 : 21000.0));
    std::vector<Group_Figure> groups;
    // The median of the three is 46.4, and 30.0 is 65% of it. All are above the limit of 20, so
    // the slow group passed its own threshold and is found only by comparison.
    for (double f : {46.5, 46.4, 30.0}) {
        Group_Figure g;
        g.hosts = {"10.0.0.1", "10.0.0.2"};
        g.figure = f;
        g.limit = 20.0;
        g.passed = true;
        groups.push_back(g);
    }
    groups[2].hosts = {"10.0.0.5", "10.0.0.6"};
    std::vector<P2P_Matrix> matrices;
    for (std::size_t i = 0; i < 4; ++i) {
        P2P_Cell cell;
        cell.source = "GPU0";
        cell.destination = "GPU1";
        // Only the fourth host is slow on this cell: the median over 45, 45, 45 and 30 is 45,
        // which makes 30 a share of 67%.
        cell.figure = i == 3 ? 30.0 : 45.0;
        cell.label = "PIX";
        matrices.push_back({"p2p", kHosts[i], true, {cell}});
    }
    const auto out = find_fleet_outliers(gdr, groups, matrices, 0.10);
    // The order is part of the expectation: pairs first, then groups, then P2P cells.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"[10.0.0.3] gdr_send_bw 带宽 15000 MB/s，低于集群中位数 21000 MB/s 的 71%（离群）", "perf.outlier_gdr_send_bw"},
        {"[10.0.0.5] vcoll_perf 测试组10.0.0.5,10.0.0.6 总线带宽 30.00 GB/s，低于各组中位数 46.40 GB/s 的 65%（离群）",
         "perf.outlier_vcoll_perf"},
        {"[10.0.0.4] p2p GPU0 → GPU1 带宽 30.00 GB/s，低于集群中位数 45.00 GB/s 的 67%（离群）", "perf.outlier_p2p"},
    };
    ASSERT_EQ(out.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out.messages[i], expected[i].first);
        EXPECT_EQ(check_id(out.messages[i]), expected[i].second);
    }
    // Places are positions in the inputs: the third group here, and below the first cell of the
    // fourth matrix.
    EXPECT_EQ(out.places.groups, std::vector<std::size_t>{2});
    EXPECT_EQ(out.places.cells, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 0}}));
    // A group has no single culprit, so the host field carries its members joined by a comma.
    EXPECT_EQ(out.found[1].host, "10.0.0.5,10.0.0.6");
    // Two groups are too few.
    groups.pop_back();
    EXPECT_TRUE(find_fleet_outliers({}, groups, {}, 0.10).messages.empty());
}
