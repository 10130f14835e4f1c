// The diagnosis' search for faulty hosts and links over rounds of group tests.
//
// Why it ends, and in how many rounds (n hosts, D = ⌈log2 n⌉), whatever the verdicts, even ones
// that contradict each other (a flaky host):
//
// * A task of the tree (halving a failing group, or joining halves of two sides) never waits: its
//   groups are made of its own hosts, and the hosts of the tree tasks of a round are disjoint (the
//   children of a task hold disjoint parts of its hosts). So every tree task advances every round.
// * Halving a failing group of level l (at most 2^l hosts) takes one round and leaves failing
//   halves (level l-1) or two passing halves, whose join has sides of level l-1 at most. A join
//   with both sides larger than one host halves both sides in at most two rounds (two pairings of
//   the halves); with one side a single host it halves the other side in one round. So a join of
//   sides of levels p and q ends in at most p + q rounds, and a halving of level l ends its whole
//   subtree in T(l) rounds with T(1) = 0 (a pair goes to the host-or-link step) and
//   T(l) <= 1 + max(T(l-1), 2(l-1)) = 2l - 1. With the first round over all hosts: 2D rounds.
// * Every other round runs at least one host-or-link test (a host of a failing pair with a good
//   host; there are at most n such tests, one per host and verdict) or, while no good host is
//   known, one round of the round-robin pairing of the waiting hosts (at most n rounds in all,
//   the pairing is never restarted).
// Hence at most 2D + 2n rounds.
//
// When no group ever passes, every failing group is halved until pairs are left (D rounds at
// most) and the first round in which two pairs fail ends the search; only a cluster with a
// single pair among its failing groups reaches the round-robin, and its first round holds two
// pairs unless fewer than four hosts wait (three rounds at most then). So at most D + 4 rounds.
#include "testcase/fault_search.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Hosts by their place in the host list. The groups of the halving and joining steps are runs of
// consecutive places, so a range stands for them without a list of its own.
struct Range {
    std::size_t lo = 0, hi = 0;
    std::size_t size() const { return hi - lo; }
    Range first() const { return {lo, lo + (size() + 1) / 2}; }
    Range second() const { return {lo + (size() + 1) / 2, hi}; }
};
Range single(std::size_t host) {
    return {host, host + 1};
}

// A group of a round: one range, or two ranges with the first before the second.
struct Group {
    Range a, b;
};
Group group_of(Range x, Range y = {}) {
    if (y.size() && y.lo < x.lo) std::swap(x, y);
    return {x, y};
}

enum class Kind { Narrow, Cross, Cross_Swap, Probe };

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

struct Task {
    Kind kind = Kind::Narrow;
    Range left, right;  // Narrow: the failing group in left. Cross: two sides, each passing alone.
    // Probe: one or two hosts of a failing group, each tested with a good host unless known good.
    std::array<std::size_t, 2> hosts{NONE, NONE};
    Group failed;
    std::array<bool, 2> to_test{false, false}, bad{false, false};
    // This round's tests: indices into the round's groups (NONE: not tested); a probe's tests are
    // about hosts[0] and hosts[1].
    std::array<std::size_t, 2> tests{NONE, NONE};

    std::size_t host_count() const { return hosts[1] == NONE ? 1 : 2; }
    bool holds(std::size_t host) const { return hosts[0] == host || hosts[1] == host; }
    bool waiting() const { return to_test[0] || to_test[1]; }
};

class Search {
  public:
    Search(const Host_Group &hosts, const Round_Runner &run_round)
        : hosts_(hosts),
          run_round_(run_round),
          good_(hosts.size()),
          found_(hosts.size()),
          busy_(hosts.size()),
          owner_(hosts.size()) {}

    Fault_Search_Outcome run() {
        if (hosts_.size() < 2) {
            if (!hosts_.empty()) out_.remaining = {hosts_};
            return out_;
        }
        const Range all{0, hosts_.size()};
        if (run_groups({group_of(all)}).front()) {
            out_.healthy = true;
            return out_;
        }
        narrow(all);
        while (!tasks_.empty()) step();
        finish();
        return out_;
    }

  private:
    Host_Group names(const Group &group) const {
        Host_Group out;
        name_into(group, out);
        return out;
    }
    void name_into(const Group &group, Host_Group &out) const {
        out.clear();
        out.reserve(group.a.size() + group.b.size());
        for (std::size_t h = group.a.lo; h < group.a.hi; ++h) out.push_back(hosts_[h]);
        for (std::size_t h = group.b.lo; h < group.b.hi; ++h) out.push_back(hosts_[h]);
    }

    std::vector<bool> run_groups(const std::vector<Group> &groups) {
        // The names of a round reuse the last round's lists: the search may run a million rounds
        // in the tests.
        std::vector<Host_Group> &named = named_;
        named.resize(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) name_into(groups[i], named[i]);
        std::vector<bool> verdicts = run_round_(named);
        verdicts.resize(groups.size(), false);  // a group without verdict did not pass
        ++out_.rounds;
        out_.launches += groups.size();
        std::size_t failed_pairs = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (verdicts[i]) {
                cleared_ = true;
                for (const Range r : {groups[i].a, groups[i].b})
                    for (std::size_t h = r.lo; h < r.hi; ++h) good_[h] = 1;
            } else {
                if (named[i].size() == 2) ++failed_pairs;
                if (out_.smallest_failure.empty() || named[i].size() < out_.smallest_failure.size())
                    out_.smallest_failure = named[i];
            }
        }
        // Disjoint failing pairs and not one good host: a good host to tell them apart with could
        // only come from a round-robin of n rounds, and one host or one link cannot explain them.
        if (!cleared_ && failed_pairs >= 2) {
            out_.nothing_cleared = true;
            for (std::size_t i = 0; i < groups.size(); ++i)
                if (named[i].size() == 2) out_.remaining.push_back(named[i]);
            tasks_.clear();
        }
        return verdicts;
    }

    // New tasks for a failing group, or for two sides that pass alone but fail together.
    void narrow(Range group) {
        if (group.size() == 2) return probe(group.lo, group.lo + 1, group_of(group));
        tasks_.push_back(Task{Kind::Narrow, group, {}, {NONE, NONE}, {}, {}, {}, {NONE, NONE}});
    }
    void cross(Range left, Range right) {
        if (left.size() == 1 && right.size() == 1) return probe(left.lo, right.lo, group_of(left, right));
        tasks_.push_back(Task{Kind::Cross, left, right, {NONE, NONE}, {}, {}, {}, {NONE, NONE}});
    }
    void probe(std::size_t x, std::size_t y, Group failed) {
        Task task{Kind::Probe, {}, {}, {x, y}, failed, {}, {}, {NONE, NONE}};
        for (std::size_t i = 0; i < task.host_count(); ++i) task.to_test[i] = !good_[task.hosts[i]];
        if (!task.waiting()) return conclude(task);
        tasks_.push_back(task);
    }
    void conclude(const Task &probe) {
        if (probe.bad[0] || probe.bad[1]) {
            for (std::size_t i = 0; i < 2; ++i)
                if (probe.bad[i]) found_[probe.hosts[i]] = 1;
            remaining_.push_back(probe.failed);
        } else if (probe.host_count() == 2) {
            links_.push_back(probe.failed);
            remaining_.push_back(probe.failed);
        }
    }

    // A good host to test a host of `task` with: free this round, not of the task, not found bad.
    std::optional<std::size_t> partner(const Task &task) const {
        for (std::size_t host = 0; host < hosts_.size(); ++host)
            if (good_[host] && !busy_[host] && !found_[host] && !task.holds(host) &&
                (task.kind != Kind::Narrow || host < task.left.lo || host >= task.left.hi))
                return host;
        return std::nullopt;
    }

    std::size_t add(std::vector<Group> &groups, Group group) {
        for (const Range r : {group.a, group.b})
            for (std::size_t h = r.lo; h < r.hi; ++h) busy_[h] = 1;
        groups.push_back(group);
        return groups.size() - 1;
    }

    void step() {
        // Hosts of waiting pairs that passed meanwhile (in another pair's test) need no test.
        std::vector<Task> &current = spare_;
        current.clear();
        std::swap(current, tasks_);
        for (auto &task : current) {
            for (std::size_t i = 0; i < 2; ++i)
                if (task.to_test[i] && good_[task.hosts[i]]) task.to_test[i] = false;
            if (task.kind == Kind::Probe && !task.waiting())
                conclude(task);
            else
                tasks_.push_back(task);
        }
        if (tasks_.empty()) return;
        std::fill(busy_.begin(), busy_.end(), 0);
        std::vector<Group> &groups = groups_;
        groups.clear();
        for (auto &task : tasks_) {
            task.tests = {NONE, NONE};
            const Range l = task.left, r = task.right;
            if (task.kind == Kind::Narrow) {
                task.tests[0] = add(groups, group_of(l.first()));
                if (l.second().size() > 1) task.tests[1] = add(groups, group_of(l.second()));
            } else if (task.kind != Kind::Probe) {
                if (l.size() > 1 && r.size() > 1) {
                    const bool swap = task.kind == Kind::Cross_Swap;
                    task.tests[0] = add(groups, group_of(l.first(), swap ? r.second() : r.first()));
                    task.tests[1] = add(groups, group_of(l.second(), swap ? r.first() : r.second()));
                } else {
                    task.tests[0] = add(groups, l.size() > 1 ? group_of(l.first(), r) : group_of(l, r.first()));
                }
            }
        }
        // Host-or-link tests before the fillers of odd halves, so that a waiting pair always gets
        // a good host when one is free.
        for (auto &task : tasks_) {
            if (task.kind != Kind::Probe) continue;
            for (std::size_t i = 0; i < 2; ++i) {
                if (!task.to_test[i]) continue;
                if (const auto mate = partner(task))
                    task.tests[i] = add(groups, group_of(single(task.hosts[i]), single(*mate)));
            }
        }
        for (auto &task : tasks_) {
            if (task.kind != Kind::Narrow || task.left.second().size() != 1) continue;
            const std::size_t lone = task.left.second().lo;
            if (busy_[lone]) continue;  // already a good host's part in a test
            if (const auto mate = partner(task)) task.tests[1] = add(groups, group_of(single(lone), single(*mate)));
        }
        if (groups.empty()) return pair_up_or_give_up();
        const std::vector<bool> passed = run_groups(groups);
        if (out_.nothing_cleared) return;
        apply(passed, groups);
    }

    void apply(const std::vector<bool> &passed, const std::vector<Group> &groups) {
        std::vector<Task> &current = spare_;
        current.clear();
        std::swap(current, tasks_);
        for (auto &task : current) {
            const auto failed = [&](std::size_t i) { return i != NONE && !passed[i]; };
            const Range l = task.left, r = task.right;
            if (task.kind == Kind::Narrow) {
                const Range first = l.first(), second = l.second();
                if (failed(task.tests[0])) narrow(first);
                if (second.size() > 1) {
                    if (failed(task.tests[1])) narrow(second);
                } else if (task.tests[1] == NONE) {
                    // The odd host was not tested: beside a failing half it waits for a good host.
                    if (failed(task.tests[0])) probe(second.lo, NONE, {});
                } else if (failed(task.tests[1])) {
                    found_[second.lo] = 1;  // it failed with a good host
                    remaining_.push_back(groups[task.tests[1]]);
                }
                if (!failed(task.tests[0]) && !failed(task.tests[1])) cross(first, second);
            } else if (task.kind == Kind::Cross || task.kind == Kind::Cross_Swap) {
                if (l.size() > 1 && r.size() > 1) {
                    const bool swap = task.kind == Kind::Cross_Swap;
                    if (failed(task.tests[0])) cross(l.first(), swap ? r.second() : r.first());
                    if (failed(task.tests[1])) cross(l.second(), swap ? r.first() : r.second());
                    if (!failed(task.tests[0]) && !failed(task.tests[1]) && !swap)
                        tasks_.push_back(Task{Kind::Cross_Swap, l, r, {NONE, NONE}, {}, {}, {}, {NONE, NONE}});
                } else if (l.size() > 1) {
                    failed(task.tests[0]) ? cross(l.first(), r) : cross(l.second(), r);
                } else {
                    failed(task.tests[0]) ? cross(l, r.first()) : cross(l, r.second());
                }
            } else {
                for (std::size_t i = 0; i < 2; ++i) {
                    if (task.tests[i] == NONE) continue;
                    task.to_test[i] = false;
                    if (!failed(task.tests[i])) continue;
                    task.bad[i] = true;
                    if (!task.failed.a.size()) task.failed = groups[task.tests[i]];  // an odd host's own test
                }
                if (task.waiting())
                    tasks_.push_back(task);
                else
                    conclude(task);
            }
        }
    }

    // Only failing pairs wait and no good host is free for them: pair their hosts with each other
    // (a round-robin over all of them, one round per call) until a pair passes; once the pairings
    // are used up, the waiting pairs cannot be told apart.
    void pair_up_or_give_up() {
        std::vector<std::size_t> waiting;
        for (std::size_t t = 0; t < tasks_.size(); ++t) {
            for (std::size_t i = 0; i < tasks_[t].host_count(); ++i) {
                waiting.push_back(tasks_[t].hosts[i]);
                owner_[tasks_[t].hosts[i]] = t;
            }
        }
        std::sort(waiting.begin(), waiting.end());
        const std::size_t m = waiting.size() + waiting.size() % 2;  // an odd host sits out once a round
        while (m >= 2 && pairing_round_ + 1 < m) {
            const std::size_t r = pairing_round_++;
            std::vector<Group> groups;
            for (std::size_t i = 0; i < m / 2; ++i) {
                const std::size_t x = i == 0 ? m - 1 : (r + i) % (m - 1);
                const std::size_t y = (r + m - 1 - i) % (m - 1);
                if (x >= waiting.size() || y >= waiting.size() || owner_[waiting[x]] == owner_[waiting[y]]) continue;
                groups.push_back(group_of(single(waiting[x]), single(waiting[y])));
            }
            if (groups.empty()) continue;
            run_groups(groups);
            return;  // the next step uses any good host this round found
        }
        for (const auto &task : tasks_) {
            const Group hosts = task.host_count() == 2 ? group_of(single(task.hosts[0]), single(task.hosts[1]))
                                                       : group_of(single(task.hosts[0]));
            out_.unseparated.push_back(names(hosts));
            if (task.host_count() == 2) remaining_.push_back(hosts);
        }
        tasks_.clear();
    }

    void finish() {
        if (out_.nothing_cleared) return;  // nothing was found; the remaining pairs are set
        for (std::size_t host = 0; host < hosts_.size(); ++host)
            if (found_[host]) out_.faulty_hosts.push_back(hosts_[host]);
        const auto before = [](const Group &x, const Group &y) {
            return std::make_pair(x.a.lo, x.b.lo) < std::make_pair(y.a.lo, y.b.lo);
        };
        const auto same = [](const Group &x, const Group &y) {
            return x.a.lo == y.a.lo && x.a.hi == y.a.hi && x.b.lo == y.b.lo && x.b.hi == y.b.hi;
        };
        std::sort(links_.begin(), links_.end(), before);
        for (const auto &link : links_) out_.faulty_links.push_back(names(link));
        std::sort(remaining_.begin(), remaining_.end(), before);
        remaining_.erase(std::unique(remaining_.begin(), remaining_.end(), same), remaining_.end());
        for (const auto &group : remaining_) out_.remaining.push_back(names(group));
        if (out_.unlocated()) out_.remaining = {out_.smallest_failure};
    }

    const Host_Group &hosts_;
    const Round_Runner &run_round_;
    std::vector<char> good_, found_, busy_;  // by host: seen in a passing group; found faulty; in this round
    std::vector<std::size_t> owner_;         // by host: the waiting task it belongs to
    std::vector<Task> tasks_, spare_;        // this round's tasks; the last round's, emptied for reuse
    std::vector<Group> groups_, links_, remaining_;
    std::vector<Host_Group> named_;
    std::size_t pairing_round_ = 0;
    bool cleared_ = false;  // some group has passed
    Fault_Search_Outcome out_;
};

}  // namespace

Fault_Search_Outcome search_faults(const Host_Group &hosts, const Round_Runner &run_round) {
    return Search(hosts, run_round).run();
}

std::size_t fault_search_round_bound(std::size_t n) {
    std::size_t levels = 0;
    while ((std::size_t{1} << levels) < n) ++levels;
    return 2 * levels + 2 * n;
}
