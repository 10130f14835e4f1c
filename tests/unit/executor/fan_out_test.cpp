// The fan-out width rule and the walk order of host-to-host checks.
#include "executor/fan_out.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "base/list_utils.h"

// The width is the smallest of the task count, the setting (0 means no cap) and what descriptors
// and processes allow, but at least 1. With 1024 descriptors, 64 are set aside and 960 / 16 leaves
// 60. A limit of 10 is below the 64 set aside, so the subtraction must not wrap around to a huge
// width.
TEST(FanOut, WidthFollowsHostsSettingAndLimits) {
    constexpr auto unlimited = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::size_t tasks, max_workers;
        Fan_Out_Limits limits;
        std::size_t width;
    } cases[] = {
        {1000, 0, {1 << 20, unlimited}, 1000},  // all hosts, whatever the processor count
        {1000, 50, {1 << 20, unlimited}, 50},   // the setting caps it
        {10, 50, {1 << 20, unlimited}, 10},     // never more threads than tasks
        {1000, 0, {1024, unlimited}, 60},       // (1024 - 64) / 16 descriptors per host
        {1000, 0, {1 << 20, 400}, 100},         // 4 processes per host
        {5, 0, {10, 0}, 1},                     // at least one, however tight the limits
        {0, 0, {1 << 20, unlimited}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fan_out_width(c.tasks, c.max_workers, c.limits), c.width) << c.tasks << " " << c.max_workers;
}

TEST(FanOut, MaxWorkersSetting) {
    // Starts at a value that no check expects, so the 0 below must have been written by the
    // parser.
    std::size_t out = 99;
    EXPECT_TRUE(parse_max_workers("", out));
    EXPECT_EQ(out, 0U);
    EXPECT_TRUE(parse_max_workers(" 64 ", out));
    EXPECT_EQ(out, 64U);
    // The trimmed text must be digits throughout, and a number too large for 64 bits is refused,
    // not cut.
    for (const char *bad : {"-1", "8x", "1e3", "99999999999999999999"}) EXPECT_FALSE(parse_max_workers(bad, out)) << bad;
}

TEST(WalkOrder, EveryPairOnceAndNoTwoHostsKnockAtTheSameDoorAtOnce) {
    const Host_Group hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    std::set<std::pair<std::string, std::string>> pairs;
    std::vector<Host_Group> walks;
    for (const auto &self : hosts) {
        walks.push_back(walk_order(hosts, self));
        // Stops the test on a short walk, because the loop below indexes every walk by step.
        ASSERT_EQ(walks.back().size(), hosts.size() - 1);
        for (const auto &other : walks.back()) {
            EXPECT_NE(other, self);
            pairs.emplace(self, other);
        }
    }
    // The set drops repeats, so 20 entries for five hosts prove that every ordered pair occurs.
    EXPECT_EQ(pairs.size(), hosts.size() * (hosts.size() - 1));
    for (std::size_t step = 0; step + 1 < hosts.size(); ++step) {
        std::set<std::string> targets;
        // Five different targets at one step mean that no host is visited twice in it.
        for (const auto &walk : walks) targets.insert(walk[step]);
        EXPECT_EQ(targets.size(), hosts.size()) << "step " << step;
    }
    // A host that is not on the list walks the whole list in its order.
    EXPECT_EQ(walk_order({"a", "b"}, "c"), (Host_Group{"a", "b"}));
    EXPECT_EQ(walk_order({"a"}, "a"), Host_Group{});
}
