// The bisection over "which groups fail" oracles: the rounds of the documented examples, and
// termination with every faulty host kept for every host count from 1 to 64.
#include "testcase/bisection.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

Host_Group hosts_of(std::size_t n) {
    Host_Group hosts;
    for (std::size_t i = 1; i <= n; ++i) hosts.push_back("10.0.0." + std::to_string(i));
    return hosts;
}

// A group fails when it holds a faulty host. Records every round's groups.
struct Faulty_Hosts {
    std::set<std::string> faulty;
    std::vector<std::vector<Host_Group>> rounds;
    std::vector<bool> operator()(const std::vector<Host_Group> &groups) {
        rounds.push_back(groups);
        std::vector<bool> results;
        for (const auto &g : groups)
            results.push_back(std::none_of(g.begin(), g.end(), [&](const auto &h) { return faulty.count(h) > 0; }));
        return results;
    }
};

std::vector<Host_Group> run(std::size_t n, Faulty_Hosts &oracle) {
    return bisect(hosts_of(n), Bisection_Steps{[&](const auto &groups) { return oracle(groups); }, {}, {}});
}

}  // namespace

TEST(Bisection, DocumentedRounds) {
    Faulty_Hosts sixteen{{"10.0.0.11"}, {}};
    EXPECT_EQ(run(16, sixteen), (std::vector<Host_Group>{{"10.0.0.11", "10.0.0.12"}}));
    ASSERT_EQ(sixteen.rounds.size(), 3u);
    EXPECT_EQ(sixteen.rounds[1].size(), 2u);  // two groups of 8
    EXPECT_EQ(sixteen.rounds[2].size(), 4u);  // the failing 8 as four pairs

    Faulty_Hosts eight{{"10.0.0.6"}, {}};  // the failing 4 are cut into single hosts
    EXPECT_EQ(run(8, eight), (std::vector<Host_Group>{{"10.0.0.5"}, {"10.0.0.6"}, {"10.0.0.7"}, {"10.0.0.8"}}));
    EXPECT_EQ(eight.rounds.size(), 2u);

    Faulty_Hosts healthy{{}, {}};
    EXPECT_TRUE(run(16, healthy).empty());
    EXPECT_EQ(healthy.rounds.size(), 1u);

    Faulty_Hosts single{{"10.0.0.1"}, {}};  // one host: no collective run at all
    EXPECT_EQ(run(1, single), (std::vector<Host_Group>{{"10.0.0.1"}}));
    EXPECT_TRUE(single.rounds.empty());

    Faulty_Hosts pair{{"10.0.0.2"}, {}};
    EXPECT_EQ(run(2, pair), (std::vector<Host_Group>{{"10.0.0.1", "10.0.0.2"}}));
    EXPECT_EQ(pair.rounds.size(), 1u);
}

TEST(Bisection, SizeZeroBecomesGroupsOfOne) {
    // Six hosts, round 2 leaves one failing group of three: 3 ÷ 4 is 0, so single hosts follow.
    EXPECT_EQ(bisection_group_size(3, 2), 1u);
    Faulty_Hosts six{{"10.0.0.5"}, {}};
    EXPECT_EQ(run(6, six), (std::vector<Host_Group>{{"10.0.0.4"}, {"10.0.0.5"}, {"10.0.0.6"}}));
}

TEST(Bisection, EndsAndKeepsEveryFaultyHostForOneToSixtyFourHosts) {
    std::mt19937 random(7);
    for (std::size_t n = 1; n <= 64; ++n) {
        std::vector<std::set<std::string>> fault_sets;
        const Host_Group hosts = hosts_of(n);
        if (n <= 10) {  // every subset
            for (std::size_t mask = 0; mask < (std::size_t{1} << n); ++mask) {
                std::set<std::string> set;
                for (std::size_t i = 0; i < n; ++i)
                    if (mask & (std::size_t{1} << i)) set.insert(hosts[i]);
                fault_sets.push_back(set);
            }
        } else {  // every single and adjacent pair of faulty hosts, the first and last, and random sets
            for (std::size_t i = 0; i < n; ++i) fault_sets.push_back({hosts[i]});
            for (std::size_t i = 0; i + 1 < n; ++i) fault_sets.push_back({hosts[i], hosts[i + 1]});
            fault_sets.push_back({hosts.front(), hosts.back()});
            for (int k = 0; k < 200; ++k) {
                std::set<std::string> set;
                for (const auto &h : hosts)
                    if (random() % 4 == 0) set.insert(h);
                fault_sets.push_back(set);
            }
        }
        for (const auto &faulty : fault_sets) {
            Faulty_Hosts oracle{faulty, {}};
            const auto left = run(n, oracle);
            ASSERT_LE(oracle.rounds.size(), n / 2 + 2) << n << " hosts";
            const Host_Group kept = double_array_to_single(left);
            for (const auto &h : faulty) {
                ASSERT_NE(std::find(kept.begin(), kept.end(), h), kept.end()) << h << " dropped at " << n << " hosts";
            }
            // Groups the last round tested and kept are failing groups: each holds a faulty host.
            const bool tested =
                !oracle.rounds.empty() && std::all_of(left.begin(), left.end(), [&](const Host_Group &g) {
                    const auto &last = oracle.rounds.back();
                    return std::find(last.begin(), last.end(), g) != last.end();
                });
            if (tested) {
                for (const auto &g : left)
                    ASSERT_TRUE(std::any_of(g.begin(), g.end(), [&](const auto &h) { return faulty.count(h) > 0; }))
                        << format_list(g) << " kept without a faulty host at " << n << " hosts";
            }
            if (faulty.empty() && n > 1) {  // one host is never tested by the collective run
                ASSERT_TRUE(left.empty());
            }
        }
    }
}

TEST(Bisection, EndsWhateverTheVerdicts) {
    // An oracle that answers at random, even inconsistently, cannot keep the loop going.
    std::mt19937 random(11);
    for (std::size_t n = 1; n <= 64; ++n) {
        for (int k = 0; k < 50; ++k) {
            std::size_t rounds = 0;
            bisect(hosts_of(n), Bisection_Steps{[&](const std::vector<Host_Group> &groups) {
                                                    ++rounds;
                                                    std::vector<bool> r;
                                                    for (std::size_t i = 0; i < groups.size(); ++i)
                                                        r.push_back(random() % 3 == 0);
                                                    return r;
                                                },
                                                {},
                                                {}});
            ASSERT_LE(rounds, n / 2 + 2) << n << " hosts";
        }
    }
}
