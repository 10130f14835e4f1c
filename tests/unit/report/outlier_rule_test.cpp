// The outlier rule: which figures of a fleet lie far below its median, and the hosts that the
// outlying pairs of a slot come down to.
#include "report/outlier_rule.h"

#include <gtest/gtest.h>

TEST(OutlierRule, FlagsOnlyFiguresFarBelowTheFleet) {
    const struct {
        const char *name;
        std::vector<double> figures;
        std::vector<std::size_t> flagged;
    } cases[] = {
        {"three figures are too few", {23405, 23405, 16000}, {}},
        {"one slow member of four, MAD 0", {23405, 23405, 23405, 16000}, {3}},
        {"a natural 2% spread", {23405, 23100, 22950, 23600, 22940, 23300, 23000}, {}},
        {"a 9% drop is within the share", {100, 100, 100, 100, 91}, {}},
        {"an 11% drop with MAD 0", {100, 100, 100, 100, 89}, {4}},
        {"half the fleet slow is no outlier", {100, 100, 50, 50}, {}},
        {"ties at the median", {100, 100, 100, 100, 100}, {}},
        {"a spread wide enough that 3 MAD covers the drop", {100, 90, 110, 80, 120, 70}, {}},
        {"one slow member beside a spread", {23405, 23100, 22950, 23600, 22940, 23300, 16000}, {6}},
        {"faster figures are never outliers", {100, 100, 100, 200}, {}},
        {"a median of 0 flags nothing", {0, 0, 0, 0}, {}},
    };
    for (const auto &c : cases) {
        Fleet_Stats stats;
        EXPECT_EQ(low_outliers(c.figures, 0.10, stats), c.flagged) << c.name;
    }
}

TEST(OutlierRule, MedianAndMadOfEvenAndOddFleets) {
    const auto odd = fleet_stats({5, 1, 3});
    EXPECT_DOUBLE_EQ(odd.median, 3);
    EXPECT_DOUBLE_EQ(odd.mad, 2);
    const auto even = fleet_stats({4, 1, 3, 2});
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_DOUBLE_EQ(even.mad, 1);
    Fleet_Stats stats;
    EXPECT_TRUE(low_outliers({1, 2, 3}, 0.1, stats, 3).empty());
    EXPECT_DOUBLE_EQ(stats.median, 2);  // judged from min_fleet on
}

TEST(OutlierRule, NamesTheHostTheOutlyingPairsShare) {
    // One slow writer: every pair it writes from is slow, named once with its count.
    const auto writer = outlying_hosts({{"h5", "h1", 16100}, {"h5", "h2", 16012}, {"h5", "h3", 16050}});
    ASSERT_EQ(writer.size(), 1u);
    EXPECT_EQ(writer[0].host, "h5");
    EXPECT_DOUBLE_EQ(writer[0].worst, 16012);
    EXPECT_EQ(writer[0].pairs, 3u);

    // A slow host both ways, and one more pair elsewhere: two hosts named, the busiest first.
    const auto both = outlying_hosts({{"h5", "h1", 16000}, {"h2", "h5", 15000}, {"h3", "h4", 17000}});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].host, "h5");
    EXPECT_EQ(both[0].pairs, 2u);
    EXPECT_DOUBLE_EQ(both[0].worst, 15000);
    EXPECT_EQ(both[1].host, "h3");  // a tie in pairs and figure: the name decides
    EXPECT_EQ(both[1].pairs, 1u);

    EXPECT_TRUE(outlying_hosts({}).empty());
}
