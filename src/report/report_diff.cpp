// The diff of two run reports, keyed by host and slot so that a large fleet's millions of pair
// figures are matched by lookup, never pairwise.
#include "report/report_diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "report/run_report.h"

namespace {

// A figure of a report, and where it sits.
struct Keyed_Figure {
    Figure_Drop place;  // figures unset
    double figure = 0;
};

std::string text_of(const nlohmann::json &j, const char *key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reference points into `report` or to one shared empty array, so a missing list is simply
// looped over zero times.
const nlohmann::json &array_of(const nlohmann::json &report, const char *key) {
    static const nlohmann::json empty = nlohmann::json::array();
    if (!report.is_object()) return empty;
    const auto it = report.find(key);
    return it != report.end() && it->is_array() ? *it : empty;
}

// Every figure of the report by test, host and slot; the first of a repeated place counts.
std::unordered_map<std::string, Keyed_Figure> report_figures(const nlohmann::json &report) {
    std::unordered_map<std::string, Keyed_Figure> out;
    const auto add = [&out](Figure_Drop place, const nlohmann::json &figure) {
        if (!figure.is_number()) return;
        // The newline keeps the parts apart, so that test "a" with host "bc" and test "ab" with
        // host "c" get different keys. The key must be built before `place` is moved from on the
        // next line; try_emplace then leaves an earlier figure of the same key in place.
        std::string key = fmt::format("{}\n{}\n{}", place.test, place.host, place.slot);
        out.try_emplace(std::move(key), Keyed_Figure{std::move(place), figure.get<double>()});
    };
    for (const auto &p : array_of(report, "pairs")) {
        if (!p.is_object() || !p.contains("figure")) continue;
        std::string slot = fmt::format("{} → {}", text_of(p, "source"), text_of(p, "destination"));
        // The series separates several figures of one test between the same two hosts; without it
        // only the first would be kept.
        if (const auto series = text_of(p, "series"); !series.empty()) slot += " " + series;
        add({text_of(p, "test"), text_of(p, "source"), std::move(slot), "MB/s"}, p["figure"]);
    }
    for (const auto &g : array_of(report, "collective")) {
        if (!g.is_object() || !g.contains("figure") || !g.contains("hosts") || !g["hosts"].is_array()) continue;
        std::string hosts;
        // The joined list serves as the group's host, in the order the report gives. A group is
        // matched only when both reports list its hosts in the same order.
        for (const auto &h : g["hosts"]) hosts += (hosts.empty() ? "" : ",") + (h.is_string() ? h.get<std::string>() : "");
        // Groups from the diagnosis get a test name of their own, so the same hosts measured in
        // both ways keep two figures and are not compared with each other.
        const bool diagnosis = g.value("diagnosis", false);
        add({diagnosis ? "vcoll_perf (auto_test)" : "vcoll_perf", std::move(hosts), "", "GB/s"}, g["figure"]);
    }
    for (const auto &m : array_of(report, "p2p")) {
        if (!m.is_object() || !m.contains("cells") || !m["cells"].is_array()) continue;
        for (const auto &c : m["cells"])
            if (c.is_object() && c.contains("figure"))
                add({text_of(m, "test"), text_of(m, "host"),
                     fmt::format("{} → {}", text_of(c, "source"), text_of(c, "destination")), "GB/s"},
                    c["figure"]);
    }
    return out;
}

// PASS or FAIL of each verdict by phase and name; the first of a repeated one counts.
std::map<std::string, Verdict_Flip> report_verdicts(const nlohmann::json &report) {
    std::map<std::string, Verdict_Flip> out;
    for (const auto &v : array_of(report, "verdicts")) {
        const std::string verdict = text_of(v, "verdict");
        // Lets in only the two values that can be compared, so two entries that differ are a real
        // flip from one to the other.
        if (verdict != "PASS" && verdict != "FAIL") continue;
        // The verdict goes into old_verdict whichever report it comes from; diff_reports reads
        // that member on both sides.
        Verdict_Flip flip{text_of(v, "name"), text_of(v, "phase"), verdict, ""};
        out.try_emplace(flip.phase + "\n" + flip.name, std::move(flip));
    }
    return out;
}

// Keeps the report's order, which hosts_gone and hosts_added take over.
std::vector<std::string> hosts_of(const nlohmann::json &report) {
    std::vector<std::string> out;
    for (const auto &h : array_of(report, "hosts"))
        if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

}  // namespace

nlohmann::json parse_report(std::string_view text) {
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw, so
    // the caller sees only Report_Unreadable.
    nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded()) throw Report_Unreadable("不是JSON文件");
    if (!report.is_object() || !report.contains("hosts") || !report.contains("version"))
        throw Report_Unreadable("不是巡检报告");
    const auto schema = report.find("schema");
    // The order of the tests matters: the iterator is read only when the member exists, the number
    // only when it is an integer. The version must match exactly, so both older and newer layouts
    // are refused.
    if (schema == report.end() || !schema->is_number_integer() || schema->get<long long>() != REPORT_SCHEMA)
        throw Report_Unreadable(fmt::format("报告格式版本{}与本程序的{}不同",
                                            schema == report.end() ? "(无)" : schema->dump(), REPORT_SCHEMA));
    return report;
}

Report_Changes diff_reports(const nlohmann::json &old_report, const nlohmann::json &new_report, double drop) {
    Report_Changes out;
    const auto old_hosts = hosts_of(old_report), new_hosts = hosts_of(new_report);
    // The sets only answer whether a host is in the other report; the loops below run over the
    // vectors to keep their order.
    const std::set<std::string> old_set(old_hosts.begin(), old_hosts.end()), new_set(new_hosts.begin(), new_hosts.end());
    for (const auto &h : old_hosts)
        if (!new_set.count(h)) out.hosts_gone.push_back(h);
    for (const auto &h : new_hosts)
        if (!old_set.count(h)) out.hosts_added.push_back(h);

    // value() throws on anything but an object, hence the check first. A missing inventory becomes
    // an empty object and yields no changes.
    const auto old_inventory = old_report.is_object() ? old_report.value("inventory", nlohmann::json::object())
                                                      : nlohmann::json::object();
    const auto new_inventory = new_report.is_object() ? new_report.value("inventory", nlohmann::json::object())
                                                      : nlohmann::json::object();
    if (old_inventory.is_object() && new_inventory.is_object())
        for (const auto &[host, new_facts] : new_inventory.items()) {
            const auto old_facts = old_inventory.find(host);
            if (old_facts == old_inventory.end() || !old_facts->is_object() || !new_facts.is_object()) continue;
            for (const auto &[key, value] : new_facts.items()) {
                const auto was = old_facts->find(key);
                // Only a text that differs from the other report's text is a change. A key found
                // in just one report is passed over, as is a host found in just one inventory.
                if (was == old_facts->end() || !was->is_string() || !value.is_string() || *was == value) continue;
                out.facts.push_back({host, key, was->get<std::string>(), value.get<std::string>()});
            }
        }

    const auto old_figures = report_figures(old_report);
    for (const auto &[key, now] : report_figures(new_report)) {
        const auto was = old_figures.find(key);
        // Requiring an old figure above 0 also keeps drop_percent from dividing by zero.
        if (was == old_figures.end() || !(was->second.figure > 0)) continue;
        // Strictly below the limit: with an old figure of 100 and a drop of 0.25 the limit is 75,
        // so 74 is reported and 75 is not.
        if (now.figure < was->second.figure * (1 - drop)) {
            Figure_Drop d = now.place;
            d.old_figure = was->second.figure;
            d.new_figure = now.figure;
            out.drops.push_back(std::move(d));
        }
    }
    // The hash map's order is no order: by host, then test and slot.
    std::sort(out.drops.begin(), out.drops.end(), [](const Figure_Drop &a, const Figure_Drop &b) {
        // Host, test and slot are also what the figures are keyed by, so no two drops tie and the
        // output order is the same on every run.
        return std::tie(a.host, a.test, a.slot) < std::tie(b.host, b.test, b.slot);
    });

    const auto old_verdicts = report_verdicts(old_report);
    // The map is ordered by phase and name, so the flips need no sorting.
    for (const auto &[key, now] : report_verdicts(new_report)) {
        const auto was = old_verdicts.find(key);
        if (was == old_verdicts.end() || was->second.old_verdict == now.old_verdict) continue;
        out.flips.push_back({now.name, now.phase, was->second.old_verdict, now.old_verdict});
    }
    return out;
}

std::string drop_percent(const Figure_Drop &d) {
    // From 100 to 70 gives 1 - 0.7 = 0.3 and so "30". The old figure must not be 0, which holds
    // for the drops diff_reports returns.
    return fmt::format("{}", std::lround((1 - d.new_figure / d.old_figure) * 100));
}
