// What changed between two run reports: facts per host, figures that dropped against the same
// host and slot, verdicts that flipped, hosts in one report and not the other. Pure: report JSON
// in, changes out.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Fact_Change {
    std::string host, key, old_value, new_value;
};

struct Figure_Drop {
    std::string test;
    std::string host;  // the writing host of a pair, the host of a matrix, a group's hosts joined by ","
    std::string slot;  // "source → destination" of a pair or cell, with its device pair; "" for a group
    std::string unit;
    double old_figure = 0, new_figure = 0;
};

struct Verdict_Flip {
    std::string name, phase, old_verdict, new_verdict;
};

struct Report_Changes {
    std::vector<Fact_Change> facts;
    std::vector<Figure_Drop> drops;
    std::vector<Verdict_Flip> flips;
    std::vector<std::string> hosts_gone, hosts_added;  // in the old report only, in the new one only
    std::size_t count() const { return facts.size() + drops.size() + flips.size() + hosts_gone.size() + hosts_added.size(); }
};

// Thrown with the reason a text is no report this program can compare.
struct Report_Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The report in the text; throws Report_Unreadable when it is no JSON, no run report, or a report
// of another layout version.
nlohmann::json parse_report(std::string_view text);

// The changes from `old_report` to `new_report`. A figure counts as dropped when the new one is
// below the old one by more than `drop` (a share of the old one); a fact only when both reports
// hold it for the host; a verdict only from PASS to FAIL or back. Only the members these read
// need be present.
Report_Changes diff_reports(const nlohmann::json &old_report, const nlohmann::json &new_report, double drop);

// How far the new figure fell below the old one, in whole percent ("30").
std::string drop_percent(const Figure_Drop &d);
