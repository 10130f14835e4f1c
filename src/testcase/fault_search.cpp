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
#include "testcase/fault_search.h"

#include <algorithm>
#include <optional>

namespace {

// Hosts by their place in the host list.
using Ids = std::vector<std::size_t>;

enum class Kind { Narrow, Cross, Cross_Swap, Probe };

struct Task {
    Kind kind = Kind::Narrow;
    Ids a, b;  // Narrow: the failing group in a. Cross: the two sides, each passing alone.
    // Probe: one or two hosts of a failing group, each tested with a good host unless known good.
    Ids failed;
    Ids to_test, bad;
    // This round's tests: indices into the round's groups (npos: not tested), and for a probe
    // the host each test is about.
    std::vector<std::size_t> tests;
    Ids tested_hosts;
};

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

std::pair<Ids, Ids> halves(const Ids &group) {
    const auto middle = group.begin() + static_cast<std::ptrdiff_t>((group.size() + 1) / 2);
    return {Ids(group.begin(), middle), Ids(middle, group.end())};
}

class Search {
  public:
    Search(const Host_Group &hosts, const Round_Runner &run_round)
        : hosts_(hosts), run_round_(run_round), good_(hosts.size()), found_(hosts.size()), owner_(hosts.size()) {}

    Fault_Search_Outcome run() {
        if (hosts_.size() < 2) {
            if (!hosts_.empty()) out_.remaining = {hosts_};
            return out_;
        }
        Ids all(hosts_.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        if (run_groups({all}).front()) {
            out_.healthy = true;
            return out_;
        }
        narrow(all);
        while (!tasks_.empty()) step();
        finish();
        return out_;
    }

  private:
    static Ids ordered(Ids group) {
        std::sort(group.begin(), group.end());
        return group;
    }
    Host_Group names(const Ids &group) const {
        Host_Group out;
        out.reserve(group.size());
        for (const auto host : group) out.push_back(hosts_[host]);
        return out;
    }
    Ids joined(const Ids &x, const Ids &y) const {
        Ids group;
        group.reserve(x.size() + y.size());
        group.insert(group.end(), x.begin(), x.end());
        group.insert(group.end(), y.begin(), y.end());
        return ordered(std::move(group));
    }

    std::vector<bool> run_groups(const std::vector<Ids> &groups) {
        std::vector<Host_Group> named;
        named.reserve(groups.size());
        for (const auto &group : groups) named.push_back(names(group));
        std::vector<bool> verdicts = run_round_(named);
        verdicts.resize(groups.size(), false);  // a group without verdict did not pass
        ++out_.rounds;
        out_.launches += groups.size();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (verdicts[i]) {
                for (const auto host : groups[i]) good_[host] = 1;
            } else if (out_.smallest_failure.empty() || groups[i].size() < out_.smallest_failure.size()) {
                out_.smallest_failure = named[i];
            }
        }
        return verdicts;
    }

    // New tasks for a failing group, or for two sides that pass alone but fail together.
    void narrow(const Ids &group) {
        if (group.size() == 2) return probe(group, group);
        tasks_.push_back(Task{Kind::Narrow, group, {}, {}, {}, {}, {}, {}});
    }
    void cross(const Ids &left, const Ids &right) {
        if (left.size() == 1 && right.size() == 1) return probe(joined(left, right), joined(left, right));
        tasks_.push_back(Task{Kind::Cross, left, right, {}, {}, {}, {}, {}});
    }
    void probe(const Ids &hosts, const Ids &failed) {
        Task task{Kind::Probe, hosts, {}, failed, {}, {}, {}, {}};
        for (const auto &host : hosts)
            if (!good_[host]) task.to_test.push_back(host);
        if (task.to_test.empty()) return conclude(task);
        tasks_.push_back(std::move(task));
    }
    void conclude(const Task &probe) {
        if (!probe.bad.empty()) {
            for (const auto host : probe.bad) found_[host] = 1;
            remaining_.push_back(probe.failed);
        } else if (probe.a.size() == 2) {
            links_.push_back(probe.a);
            remaining_.push_back(probe.a);
        }
    }

    // A good host for testing `host` of `probe`: free this round, not of the probe, not found bad.
    std::optional<std::size_t> partner(const Task &probe, const std::vector<char> &busy) const {
        for (std::size_t host = 0; host < hosts_.size(); ++host) {
            if (good_[host] && !busy[host] && !found_[host] &&
                std::find(probe.a.begin(), probe.a.end(), host) == probe.a.end())
                return host;
        }
        return std::nullopt;
    }

    void step() {
        // Hosts of waiting pairs that passed meanwhile (in another pair's test) need no test.
        std::vector<Task> current = std::move(tasks_);
        tasks_.clear();
        tasks_.reserve(current.size());
        for (auto &task : current) {
            std::erase_if(task.to_test, [&](std::size_t host) { return good_[host] != 0; });
            if (task.kind == Kind::Probe && task.to_test.empty())
                conclude(task);
            else
                tasks_.push_back(std::move(task));
        }
        if (tasks_.empty()) return;
        std::vector<Ids> groups;
        std::vector<char> busy(hosts_.size());
        const auto add = [&](const Ids &group) {
            for (const auto host : group) busy[host] = 1;
            groups.push_back(ordered(group));
            return groups.size() - 1;
        };
        for (auto &task : tasks_) {
            task.tests.clear();
            task.tested_hosts.clear();
            if (task.kind == Kind::Narrow) {
                const auto [first, second] = halves(task.a);
                task.tests = {add(first), second.size() > 1 ? add(second) : NONE};
            } else if (task.kind == Kind::Cross || task.kind == Kind::Cross_Swap) {
                const auto [l1, l2] = halves(task.a);
                const auto [r1, r2] = halves(task.b);
                if (task.a.size() > 1 && task.b.size() > 1) {
                    const bool swap = task.kind == Kind::Cross_Swap;
                    task.tests = {add(joined(l1, swap ? r2 : r1)), add(joined(l2, swap ? r1 : r2))};
                } else {
                    task.tests = {task.a.size() > 1 ? add(joined(l1, task.b)) : add(joined(task.a, r1))};
                }
            }
        }
        // Host-or-link tests before the fillers of odd halves, so that a waiting pair always gets
        // a good host when one is free.
        for (auto &task : tasks_) {
            if (task.kind != Kind::Probe) continue;
            for (const auto &host : task.to_test) {
                if (const auto mate = partner(task, busy)) {
                    task.tests.push_back(add({host, *mate}));
                    task.tested_hosts.push_back(host);
                }
            }
        }
        for (auto &task : tasks_) {
            if (task.kind != Kind::Narrow || task.tests[1] != NONE) continue;
            const Ids lone = halves(task.a).second;
            if (busy[lone.front()]) continue;  // already a good host's part in a test
            if (const auto mate = partner(task, busy)) task.tests[1] = add({lone.front(), *mate});
        }
        if (groups.empty()) return pair_up_or_give_up();
        apply(run_groups(groups), groups);
    }

    void apply(const std::vector<bool> &passed, const std::vector<Ids> &groups) {
        std::vector<Task> current = std::move(tasks_);
        tasks_.clear();
        tasks_.reserve(2 * current.size() + 1);
        for (auto &task : current) {
            const auto failed = [&](std::size_t i) { return i != NONE && !passed[i]; };
            if (task.kind == Kind::Narrow) {
                const auto [first, second] = halves(task.a);
                const std::size_t second_test = task.tests[1];
                if (failed(task.tests[0])) narrow(first);
                if (second.size() > 1) {
                    if (failed(second_test)) narrow(second);
                } else if (second_test == NONE) {
                    if (failed(task.tests[0])) probe(second, {});  // the odd host, tested later
                } else if (failed(second_test)) {
                    found_[second.front()] = 1;  // it failed with a good host
                    remaining_.push_back(groups[second_test]);
                }
                if (!failed(task.tests[0]) && !failed(second_test)) cross(first, second);
            } else if (task.kind == Kind::Cross || task.kind == Kind::Cross_Swap) {
                const auto [l1, l2] = halves(task.a);
                const auto [r1, r2] = halves(task.b);
                if (task.a.size() > 1 && task.b.size() > 1) {
                    const bool swap = task.kind == Kind::Cross_Swap;
                    if (failed(task.tests[0])) cross(l1, swap ? r2 : r1);
                    if (failed(task.tests[1])) cross(l2, swap ? r1 : r2);
                    if (!failed(task.tests[0]) && !failed(task.tests[1]) && !swap)
                        tasks_.push_back(Task{Kind::Cross_Swap, task.a, task.b, {}, {}, {}, {}, {}});
                } else if (task.a.size() > 1) {
                    failed(task.tests[0]) ? cross(l1, task.b) : cross(l2, task.b);
                } else {
                    failed(task.tests[0]) ? cross(task.a, r1) : cross(task.a, r2);
                }
            } else {
                for (std::size_t i = 0; i < task.tests.size(); ++i) {
                    const std::size_t host = task.tested_hosts[i];
                    task.to_test.erase(std::find(task.to_test.begin(), task.to_test.end(), host));
                    if (!failed(task.tests[i])) continue;
                    task.bad.push_back(host);
                    if (task.failed.empty()) task.failed = groups[task.tests[i]];  // an odd host's own test
                }
                if (task.to_test.empty())
                    conclude(task);
                else
                    tasks_.push_back(std::move(task));
            }
        }
    }

    // Only failing pairs wait and no good host is free for them: pair their hosts with each other
    // (a round-robin over all of them, one round per call) until a pair passes; once the pairings
    // are used up, the waiting pairs cannot be told apart.
    void pair_up_or_give_up() {
        Ids waiting;
        for (const auto &task : tasks_) waiting.insert(waiting.end(), task.a.begin(), task.a.end());
        waiting = ordered(waiting);
        for (std::size_t t = 0; t < tasks_.size(); ++t)
            for (const auto host : tasks_[t].a) owner_[host] = t;
        const std::size_t m = waiting.size() + waiting.size() % 2;  // an odd host sits out once a round
        while (m >= 2 && pairing_round_ + 1 < m) {
            const std::size_t r = pairing_round_++;
            std::vector<Ids> groups;
            for (std::size_t i = 0; i < m / 2; ++i) {
                const std::size_t x = i == 0 ? m - 1 : (r + i) % (m - 1);
                const std::size_t y = (r + m - 1 - i) % (m - 1);
                if (x >= waiting.size() || y >= waiting.size() || owner_[waiting[x]] == owner_[waiting[y]]) continue;
                groups.push_back(ordered({waiting[x], waiting[y]}));
            }
            if (groups.empty()) continue;
            run_groups(groups);
            return;  // the next step uses any good host this round found
        }
        for (const auto &task : tasks_) {
            out_.unseparated.push_back(names(task.a));
            if (task.a.size() == 2) remaining_.push_back(task.a);
        }
        tasks_.clear();
    }

    void finish() {
        for (std::size_t host = 0; host < hosts_.size(); ++host)
            if (found_[host]) out_.faulty_hosts.push_back(hosts_[host]);
        std::sort(links_.begin(), links_.end());
        for (const auto &link : links_) out_.faulty_links.push_back(names(link));
        std::sort(remaining_.begin(), remaining_.end());
        remaining_.erase(std::unique(remaining_.begin(), remaining_.end()), remaining_.end());
        for (const auto &group : remaining_) out_.remaining.push_back(names(group));
        if (out_.unlocated()) out_.remaining = {out_.smallest_failure};
    }

    const Host_Group &hosts_;
    const Round_Runner &run_round_;
    std::vector<char> good_, found_;  // by host: seen in a passing group; found faulty
    std::vector<std::size_t> owner_;  // by host: the waiting task it belongs to
    std::vector<Task> tasks_;
    std::vector<Ids> links_, remaining_;
    std::size_t pairing_round_ = 0;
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
