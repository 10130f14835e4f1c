// --compare's text of the changes between two reports.
#include "report/report_diff_text.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <vector>

#include "base/float_text.h"
#include "base/ip_utils.h"
#include "report/reported_facts.h"

namespace {

// Addresses in numeric order, anything else after them by text.
unsigned long long host_rank(const std::string &host) {
    // One more than the highest rank an address can have (2^32 - 1), so other names come after all
    // addresses.
    if (!is_ipv4(host)) return 1ULL << 32;
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    // One octet per byte, the first highest, so a last octet of 9 sorts before 10, which plain
    // text would reverse.
    return (static_cast<unsigned long long>(a) << 24) | (b << 16) | (c << 8) | d;
}

struct Host_Order {
    bool operator()(const std::string &a, const std::string &b) const {
        const auto ra = host_rank(a), rb = host_rank(b);
        // The text decides between equal ranks. Without it the map would take all names that are
        // no address for one key and merge their lines.
        return ra != rb ? ra < rb : a < b;
    }
};

}  // namespace

std::string changes_text(const Report_Changes &changes) {
    // Hosts come out in Host_Order, but each host's lines stay in the order added: gone or added,
    // then facts, then drops.
    std::map<std::string, std::vector<std::string>, Host_Order> by_host;
    for (const auto &h : changes.hosts_gone) by_host[h].push_back("节点不在新报告中");
    for (const auto &h : changes.hosts_added) by_host[h].push_back("节点不在旧报告中");
    for (const auto &f : changes.facts)
        by_host[f.host].push_back(fmt::format("{} {} → {}", fact_label(f.key), f.old_value, f.new_value));
    for (const auto &d : changes.drops)
        by_host[d.host].push_back(fmt::format("{} {}{}带宽 {} {} → {} {}（下降{}%）", d.test, d.slot,
                                              d.slot.empty() ? "" : " ", float_text(d.old_figure), d.unit,
                                              float_text(d.new_figure), d.unit, drop_percent(d)));
    std::string out;
    for (const auto &[host, lines] : by_host) {
        out += fmt::format("[{}]\n", host);
        for (const auto &line : lines) out += "  " + line + "\n";
    }
    // Flips belong to no host, so they follow under a heading of their own.
    if (!changes.flips.empty()) out += "[整体]\n";
    for (const auto &v : changes.flips)
        out += fmt::format("  {}{} {} → {}\n", v.name, v.phase.empty() || v.phase == v.name ? "" : "（" + v.phase + "）",
                           v.old_verdict, v.new_verdict);
    out += fmt::format("共{}处变化\n", changes.count());
    return out;
}
