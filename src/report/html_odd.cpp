// The HTML run report's odd-one-out tables: for each comparison that failed, its values with
// every host that holds each.
#include <fmt/format.h>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

enum class Standing { majority, minority, tie, shared, unique };

// How a value stands among the others.
Standing standing(const nlohmann::json &entry, const nlohmann::json &group) {
    // A missing or non-array host list counts as 0 hosts.
    const std::size_t hosts = group.contains("hosts") && group["hosts"].is_array() ? group["hosts"].size() : 0;
    // Uniqueness is decided before any majority is looked at: for such an item a value held by 2
    // hosts is shared, and one held by 1 host is unique.
    if (flag_at(entry, "must_be_unique")) return hosts > 1 ? Standing::shared : Standing::unique;
    // Without a majority value, every group of the entry is a tie.
    if (!entry.contains("majority") || entry["majority"].is_null()) return Standing::tie;
    // Compares whole JSON values, so type counts as well as content: the string "1" does not match
    // the number 1. A group without a value is a minority.
    return group.contains("value") && entry["majority"] == group["value"] ? Standing::majority : Standing::minority;
}

// Five standings fold into the two row classes of the style sheet. Tie and shared take the
// minority colour, so standing_text is what tells them apart for the reader.
const char *standing_class(Standing s) {
    return s == Standing::majority || s == Standing::unique ? "majority" : "minority";
}

const char *standing_text(Standing s) {
    switch (s) {
        case Standing::majority: return "多数";
        case Standing::minority: return "少数";
        case Standing::tie: return "无多数";
        case Standing::shared: return "重复";
        case Standing::unique: return "唯一";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

}  // namespace

std::string html_odd_section(const nlohmann::json &report) {
    // The order of the tests matters: indexing a const JSON object with a key it lacks is
    // undefined, so contains must come before the lookup. An empty result drops the section
    // together with its heading.
    if (!report.is_object() || !report.contains("odd_one_out") || !report["odd_one_out"].is_array() ||
        report["odd_one_out"].empty())
        return "";
    std::string out = "<h2>节点间不一致项</h2>\n";
    for (const auto &entry : report["odd_one_out"]) {
        out += fmt::format("<h3>{} <small>({})</small></h3>\n", html_escape(string_at(entry, "item")),
                           html_escape(string_at(entry, "check_id")));
        out += "<table class=\"odd\">\n<tr><th>值</th><th>节点数</th><th>节点</th><th></th></tr>\n";
        // An entry without groups still gets its heading and a table with only the header row.
        const auto groups = entry.contains("groups") ? entry["groups"] : nlohmann::json::array();
        for (const auto &group : groups) {
            std::string hosts;
            std::size_t count = 0;
            if (group.contains("hosts") && group["hosts"].is_array())
                for (const auto &host : group["hosts"]) {
                    // Each host is escaped as it is joined, so the finished list goes into the row
                    // unescaped.
                    hosts += (hosts.empty() ? "" : ", ") + html_text(host);
                    ++count;
                }
            const std::string value = string_at(group, "value");
            const Standing s = standing(entry, group);
            out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                               standing_class(s), value.empty() ? "（空）" : html_escape(value), count, hosts,
                               standing_text(s));
        }
        out += "</table>\n";
    }
    return out;
}
