// The diagnosis' search over "which groups fail" rules: for every host count from 2 to 32 every
// faulty host, every faulty link and every pair of faulty hosts; up to 128 hosts random sets and
// random links; flaky hosts. The search must name exactly the fault, never a healthy host, never
// call a failing cluster healthy, and stay within its round bounds.
#include "testcase/fault_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <set>

namespace {

Host_Group hosts_of(std::size_t n) {
    Host_Group hosts;
    for (std::size_t i = 1; i <= n; ++i) hosts.push_back("10.0.0." + std::to_string(i));
    return hosts;
}

std::size_t log2_up(std::size_t n) {
    std::size_t levels = 0;
    while ((std::size_t{1} << levels) < n) ++levels;
    return levels;
}

std::size_t place(const std::string &host) {  // "10.0.0.N" is host N
    std::size_t n = 0;
    std::from_chars(host.data() + 7, host.data() + host.size(), n);
    return n;
}

// A group fails when it holds a faulty host or both ends of a faulty link. Checks that the
// groups of a round are disjoint and hold two hosts at least (cheaply: it runs a million times).
struct Cluster {
    std::set<std::string> hosts;
    std::vector<std::pair<std::string, std::string>> links;
    std::string fault;  // the case, for messages
    std::array<char, 256> bad{};
    std::vector<std::pair<std::size_t, std::size_t>> link_places;

    explicit Cluster(std::set<std::string> faulty = {}, std::vector<std::pair<std::string, std::string>> cut = {},
                     std::string name = {})
        : hosts(std::move(faulty)), links(std::move(cut)), fault(std::move(name)) {
        ready();
    }
    // After a change of hosts or links.
    Cluster &ready() {
        bad = {};
        link_places.clear();
        for (const auto &h : hosts) bad[place(h)] = 1;
        for (const auto &[x, y] : links) link_places.push_back({place(x), place(y)});
        return *this;
    }
    bool fails(const Host_Group &group) const {
        std::array<char, 256> in{};
        bool failing = false;
        for (const auto &h : group) {
            in[place(h)] = 1;
            failing = failing || bad[place(h)];
        }
        for (const auto &[x, y] : link_places) failing = failing || (in[x] && in[y]);
        return failing;
    }
    std::vector<bool> operator()(const std::vector<Host_Group> &groups) const {
        std::array<char, 256> seen{};
        std::vector<bool> passed;
        for (const auto &g : groups) {
            if (g.size() < 2) ADD_FAILURE() << fault << ": " << format_list(g) << " alone";
            for (const auto &h : g)
                if (seen[place(h)]++) ADD_FAILURE() << fault << ": " << h << " twice in a round";
            passed.push_back(!fails(g));
        }
        return passed;
    }
};

std::string describe(const Fault_Search_Outcome &out) {
    std::string text = "hosts " + format_list(out.faulty_hosts) + " links";
    for (const auto &l : out.faulty_links) text += " " + format_list(l);
    text += " unseparated";
    for (const auto &u : out.unseparated) text += " " + format_list(u);
    if (out.nothing_cleared) text += " nothing cleared";
    return text + " rounds " + std::to_string(out.rounds);
}

// The outcome names exactly the faulty hosts and links; when the cluster has no passing pair of
// hosts at all, it may only say that it could not tell them apart.
void expect_exact(const Cluster &cluster, const Host_Group &hosts, std::size_t round_limit) {
    const std::size_t n = hosts.size();
    const Fault_Search_Outcome out = search_faults(hosts, std::cref(cluster));
    const auto where = [&] { return cluster.fault + " at " + std::to_string(n) + " hosts: " + describe(out); };
    ASSERT_FALSE(out.healthy) << where();
    ASSERT_LE(out.rounds, round_limit) << where();
    for (const auto &h : out.faulty_hosts) ASSERT_TRUE(cluster.hosts.count(h)) << where();
    if (out.nothing_cleared) {
        // Two disjoint pairs failed before any host passed: only a fault of two places or more.
        ASSERT_GE(cluster.hosts.size() + cluster.links.size(), 2u) << where();
        ASSERT_TRUE(out.faulty_hosts.empty() && out.faulty_links.empty() && out.unseparated.empty()) << where();
        ASSERT_GE(out.remaining.size(), 2u) << where();
        for (const auto &pair : out.remaining) ASSERT_TRUE(cluster.fails(pair)) << where();
        return;
    }
    const std::size_t healthy = n - cluster.hosts.size();
    const bool separable = healthy >= 3 || (healthy == 2 && cluster.links.empty());
    if (!separable) {
        ASSERT_FALSE(out.unseparated.empty()) << where();
        return;
    }
    ASSERT_TRUE(out.unseparated.empty()) << where();
    ASSERT_EQ(out.faulty_hosts.size(), cluster.hosts.size()) << where();  // each named is faulty
    std::vector<Host_Group> links;
    for (const auto &[x, y] : cluster.links)
        if (!cluster.hosts.count(x) && !cluster.hosts.count(y)) links.push_back({x, y});
    if (links.size() > 1) {
        const auto at = [&](const std::string &h) { return std::find(hosts.begin(), hosts.end(), h) - hosts.begin(); };
        std::sort(links.begin(), links.end(), [&](const auto &p, const auto &q) {
            return std::make_pair(at(p[0]), at(p[1])) < std::make_pair(at(q[0]), at(q[1]));
        });
    }
    ASSERT_EQ(out.faulty_links, links) << where();
    ASSERT_FALSE(out.remaining.empty()) << where();
}

}  // namespace

TEST(FaultSearch, HealthyClusterOneHostAndRoundBound) {
    const Cluster healthy;
    const auto out = search_faults(hosts_of(16), std::cref(healthy));
    EXPECT_TRUE(out.healthy);
    EXPECT_EQ(out.rounds, 1u);
    EXPECT_TRUE(out.remaining.empty());

    const Cluster alone{{"10.0.0.1"}, {}, "alone"};  // one host is never tested
    const auto single = search_faults(hosts_of(1), std::cref(alone));
    EXPECT_EQ(single.rounds, 0u);
    EXPECT_FALSE(single.healthy);
    EXPECT_FALSE(single.unlocated());
    EXPECT_EQ(single.remaining, (std::vector<Host_Group>{{"10.0.0.1"}}));

    EXPECT_EQ(fault_search_round_bound(8), 22u);
    EXPECT_EQ(fault_search_round_bound(9), 26u);
}

TEST(FaultSearch, DocumentedShapes) {
    // 8 hosts, host 6 bad: halves, quarters, then 6 and its mate each tested with a good host.
    std::vector<std::vector<Host_Group>> rounds;
    const Cluster six{{"10.0.0.6"}, {}, "host 6"};
    auto out = search_faults(hosts_of(8), [&](const auto &groups) {
        rounds.push_back(groups);
        return six(groups);
    });
    EXPECT_EQ(out.faulty_hosts, Host_Group{"10.0.0.6"});
    EXPECT_EQ(out.remaining, (std::vector<Host_Group>{{"10.0.0.5", "10.0.0.6"}}));
    ASSERT_EQ(rounds.size(), 4u);
    EXPECT_EQ(rounds[2], (std::vector<Host_Group>{{"10.0.0.5", "10.0.0.6"}, {"10.0.0.7", "10.0.0.8"}}));
    EXPECT_EQ(rounds[3], (std::vector<Host_Group>{{"10.0.0.1", "10.0.0.5"}, {"10.0.0.2", "10.0.0.6"}}));

    // 16 hosts, link 4-5: every half passes, unions of halves bring both ends together again.
    rounds.clear();
    const Cluster link{{}, {{"10.0.0.4", "10.0.0.5"}}, "link 4-5"};
    out = search_faults(hosts_of(16), [&](const auto &groups) {
        rounds.push_back(groups);
        return link(groups);
    });
    EXPECT_EQ(out.faulty_links, (std::vector<Host_Group>{{"10.0.0.4", "10.0.0.5"}}));
    EXPECT_TRUE(out.faulty_hosts.empty());
    EXPECT_EQ(out.remaining, out.faulty_links);
    EXPECT_LE(out.rounds, 2 * log2_up(16) + 4);

    // Two hosts failing together: no good host can tell them apart.
    const Cluster pair{{}, {{"10.0.0.1", "10.0.0.2"}}, "pair"};
    out = search_faults(hosts_of(2), std::cref(pair));
    EXPECT_EQ(out.unseparated, (std::vector<Host_Group>{{"10.0.0.1", "10.0.0.2"}}));
    EXPECT_EQ(out.remaining, out.unseparated);
    EXPECT_EQ(out.rounds, 1u);
}

TEST(FaultSearch, NoGroupEverPassingEndsWithinTheBound) {
    // Every launch fails the same way (a setting only the nodes reveal, a limit nothing reaches):
    // the search ends once two pairs have failed, naming no host and no link.
    const auto never = [](const std::vector<Host_Group> &groups) { return std::vector<bool>(groups.size(), false); };
    struct Row {
        std::size_t hosts, rounds;  // rounds: what the search takes; within 2·log2(n) + 4
    };
    for (const Row row : {Row{2, 1}, Row{3, 4}, Row{4, 2}, Row{5, 4}, Row{8, 3}, Row{9, 3}, Row{16, 4}, Row{32, 5},
                          Row{33, 5}, Row{1024, 10}}) {
        const auto out = search_faults(hosts_of(row.hosts), never);
        const auto where = std::to_string(row.hosts) + " hosts: " + describe(out);
        EXPECT_EQ(out.rounds, row.rounds) << where;
        EXPECT_LE(out.rounds, 2 * log2_up(row.hosts) + 4) << where;
        EXPECT_TRUE(out.faulty_hosts.empty() && out.faulty_links.empty()) << where;
        EXPECT_FALSE(out.unlocated()) << where;
        // Two or three hosts never make two pairs: they stay hosts that cannot be told apart.
        EXPECT_EQ(out.nothing_cleared, row.hosts >= 4) << where;
        EXPECT_EQ(out.unseparated.empty(), row.hosts >= 4) << where;
    }
    for (std::size_t n = 2; n <= 130; ++n)
        EXPECT_LE(search_faults(hosts_of(n), never).rounds, 2 * log2_up(n) + 4) << n << " hosts";

    // 8 hosts: the whole list, the halves, then four pairs that all fail end it.
    const auto eight = search_faults(hosts_of(8), never);
    EXPECT_EQ(eight.launches, 7u);
    EXPECT_EQ(eight.remaining, (std::vector<Host_Group>{{"10.0.0.1", "10.0.0.2"},
                                                        {"10.0.0.3", "10.0.0.4"},
                                                        {"10.0.0.5", "10.0.0.6"},
                                                        {"10.0.0.7", "10.0.0.8"}}));
}

TEST(FaultSearch, AFaultOfLargeGroupsOnlyNamesItsSmallestFailingGroup) {
    // A group fails only with 8 hosts or more: halves, unions and swaps of 4 all pass.
    const auto large = [](const std::vector<Host_Group> &groups) {
        std::vector<bool> passed;
        for (const auto &g : groups) passed.push_back(g.size() < 8);
        return passed;
    };
    const auto out = search_faults(hosts_of(8), large);
    EXPECT_TRUE(out.unlocated());
    EXPECT_FALSE(out.nothing_cleared);
    EXPECT_EQ(out.smallest_failure, hosts_of(8));
    EXPECT_EQ(out.remaining, std::vector<Host_Group>{hosts_of(8)});
}

TEST(FaultSearch, EverySingleHostUpTo32) {
    for (std::size_t n = 2; n <= 32; ++n) {
        const Host_Group hosts = hosts_of(n);
        for (std::size_t i = 1; i <= n; ++i) {
            const Cluster c{{hosts[i - 1]}, {}, "host " + std::to_string(i)};
            expect_exact(c, hosts, 2 * log2_up(n) + 4);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(FaultSearch, EveryLinkUpTo32) {
    for (std::size_t n = 2; n <= 32; ++n) {
        const Host_Group hosts = hosts_of(n);
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = i + 1; j <= n; ++j) {
                const Cluster c{
                    {}, {{hosts[i - 1], hosts[j - 1]}}, "link " + std::to_string(i) + "-" + std::to_string(j)};
                expect_exact(c, hosts, 2 * log2_up(n) + 4);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(FaultSearch, EveryPairOfHostsUpTo32) {
    for (std::size_t n = 2; n <= 32; ++n) {
        const Host_Group hosts = hosts_of(n);
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = i + 1; j <= n; ++j) {
                const Cluster c{
                    {hosts[i - 1], hosts[j - 1]}, {}, "hosts " + std::to_string(i) + "," + std::to_string(j)};
                expect_exact(c, hosts, fault_search_round_bound(n));
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(FaultSearch, RandomSetsAndLinksUpTo128) {
    std::mt19937 random(24);
    for (std::size_t n = 2; n <= 128; n += 1 + n / 16) {
        const Host_Group hosts = hosts_of(n);
        for (int k = 0; k < 30; ++k) {
            Cluster set;
            const unsigned every = 2 + random() % 8;  // from half the hosts to one in nine
            for (const auto &h : hosts)
                if (random() % every == 0) set.hosts.insert(h);
            if (set.hosts.empty()) set.hosts.insert(hosts[random() % n]);
            set.ready();
            set.fault = "random set " + format_list(Host_Group(set.hosts.begin(), set.hosts.end()));
            expect_exact(set, hosts, fault_search_round_bound(n));

            const std::size_t i = random() % n, j = (i + 1 + random() % (n - 1)) % n;
            const Cluster link{{}, {{hosts[std::min(i, j)], hosts[std::max(i, j)]}}, "random link"};
            expect_exact(link, hosts, 2 * log2_up(n) + 4);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(FaultSearch, FlakyVerdictsEndWithinTheBoundAndNeverCallTheClusterHealthy) {
    // A flaky host fails one time in two, on its own or with a bad host or link beside it; and a
    // rule that answers at random. None may keep the search going or end in "healthy".
    std::mt19937 random(9);
    for (std::size_t n = 2; n <= 128; n += 1 + n / 8) {
        const Host_Group hosts = hosts_of(n);
        for (int k = 0; k < 20; ++k) {
            const std::string flaky = hosts[random() % n];
            Cluster also;
            if (k % 3 == 1) also.hosts.insert(hosts[random() % n]);
            if (k % 3 == 2) also.links.push_back({hosts[0], hosts[n - 1]});
            also.ready();
            bool first = true;
            unsigned calls = 0;
            const auto rule = [&](const std::vector<Host_Group> &groups) {
                std::vector<bool> passed;
                for (const auto &g : groups) {
                    bool fails = also.fails(g);
                    if (k % 4 == 3)
                        fails = random() % 2 == 0;
                    else if (std::find(g.begin(), g.end(), flaky) != g.end())
                        fails = fails || (++calls % 2 == 1);
                    passed.push_back(first ? false : !fails);  // the first round always fails
                }
                first = false;
                return passed;
            };
            const auto out = search_faults(hosts, rule);
            ASSERT_LE(out.rounds, fault_search_round_bound(n)) << n << " hosts, case " << k;
            ASSERT_FALSE(out.healthy) << n << " hosts, case " << k;
            ASSERT_FALSE(out.remaining.empty()) << n << " hosts, case " << k;
            if (out.unlocated()) {
                ASSERT_EQ(out.remaining, std::vector<Host_Group>{out.smallest_failure});
            }
        }
    }
}
