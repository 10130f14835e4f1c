// The HTML run report's grid of hosts by checks and tests, and the failed items under it.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

// A cell's state, worst last so that max() keeps the worst.
enum class Cell { not_run, pass, warning, error };

// The names serve as CSS classes for the grid's cells and for the rows of the failed items, so
// they must match the page's styles.
const char *cell_class(Cell c) {
    switch (c) {
        case Cell::not_run: return "notrun";
        case Cell::pass: return "pass";
        case Cell::warning: return "warning";
        case Cell::error: return "error";
    }
    return "";
}

const char *cell_text(Cell c) {
    switch (c) {
        case Cell::not_run: return "未运行";
        case Cell::pass: return "通过";
        case Cell::warning: return "警告";
        case Cell::error: return "错误";
    }
    return "";
}

// Everything but "WARNING" counts as an error, so an unfamiliar level shows up as the worse state.
Cell item_cell(const nlohmann::json &item) {
    const std::string level = string_at(item, "level");
    return level == "WARNING" ? Cell::warning : Cell::error;
}

// Returns a reference, so the fallback is static and stays valid after the call. Callers can loop
// over the result without checking for the key, but must keep `report` alive meanwhile.
const nlohmann::json &array_at(const nlohmann::json &report, const char *key) {
    static const nlohmann::json empty = nlohmann::json::array();
    return report.is_object() && report.contains(key) && report[key].is_array() ? report[key] : empty;
}

// The row of the items that name no host of the host list (no address, or another one such as
// an RDMA address).
constexpr const char *kOtherRow = "（其他）";

std::string row_of(const std::string &address, const std::vector<std::string> &hosts) {
    return std::find(hosts.begin(), hosts.end(), address) == hosts.end() ? kOtherRow : address;
}

}  // namespace

// Keeps the order of the report, which later decides between equally bad rows; entries that are
// not strings are dropped.
std::vector<std::string> report_hosts(const nlohmann::json &report) {
    std::vector<std::string> hosts;
    for (const auto &host : array_at(report, "hosts"))
        if (host.is_string()) hosts.push_back(host.get<std::string>());
    return hosts;
}

std::string html_grid_section(const nlohmann::json &report) {
    const auto &items = array_at(report, "items");
    const auto &pairs = array_at(report, "pairs");
    const std::vector<std::string> hosts = report_hosts(report);
    // A copy, because the rows gain an extra entry and are sorted, while `hosts` stays the list
    // that row_of looks addresses up in.
    std::vector<std::string> rows = hosts;
    // The extra row is added only if at least one item falls into it, so a run whose items all
    // name listed hosts does not show it.
    if (std::any_of(items.begin(), items.end(), [&](const auto &i) { return row_of(string_at(i, "host"), hosts) == kOtherRow; }))
        rows.push_back(kOtherRow);
    auto host_of = [&hosts](const nlohmann::json &item) { return row_of(string_at(item, "host"), hosts); };

    // Columns: the checks that found something, in the order first logged, then the selected tests.
    std::vector<std::string> checks;
    std::map<std::pair<std::string, std::string>, Cell> cells;  // (host, column) -> state
    for (const auto &item : items) {
        const std::string id = string_at(item, "check_id");
        if (std::find(checks.begin(), checks.end(), id) == checks.end()) checks.push_back(id);
        // operator[] creates a missing cell as not_run, the lowest state, so the max below takes
        // over the first real state and afterwards only ever raises it.
        auto &cell = cells[{host_of(item), id}];
        cell = std::max(cell, item_cell(item));
    }
    std::vector<std::string> tests;
    std::set<std::string> tests_with_results;
    // When the options are present the conditional yields a copy, otherwise a null value; binding
    // it to a const reference keeps that temporary alive to the end of the function.
    const auto &options = report.is_object() && report.contains("options") ? report["options"] : nlohmann::json();
    if (options.is_object() && options.contains("test_list") && options["test_list"].is_array())
        for (const auto &t : options["test_list"])
            if (t.is_string()) tests.push_back(t.get<std::string>());
    for (const auto &test : tests) {
        for (const auto &item : items) {
            // The dot keeps tests with a common beginning apart: "p2p." matches "p2p.x" but not
            // "p2p_s.x".
            if (!string_at(item, "check_id").starts_with(test + ".")) continue;
            tests_with_results.insert(test);
            // The "test:" prefix keeps the column of a test apart from a check id of the same name
            // in the shared map. The item keeps its cell in the check's own column too.
            auto &cell = cells[{host_of(item), "test:" + test}];
            cell = std::max(cell, item_cell(item));
        }
        // Collective groups and P2P hosts mark every host they name.
        for (const auto &group : array_at(report, "collective")) {
            // The collective groups carry no test name and belong to vcoll_perf, so they are
            // passed over for the other tests.
            if (test != "vcoll_perf" || !group.contains("hosts") || !group["hosts"].is_array()) continue;
            tests_with_results.insert(test);
            const Cell state = string_at(group, "verdict") == "PASS" ? Cell::pass : Cell::error;
            for (const auto &host : group["hosts"]) {
                auto &cell = cells[{row_of(host.is_string() ? host.get<std::string>() : "", hosts), "test:" + test}];
                cell = std::max(cell, state);
            }
        }
        for (const auto &matrix : array_at(report, "p2p")) {
            if (string_at(matrix, "test") != test) continue;
            // Noted even when everything passed: this is what tells a test that ran from one that
            // did not when a host has no cell.
            tests_with_results.insert(test);
            const Cell state = string_at(matrix, "verdict") == "PASS" ? Cell::pass : Cell::error;
            const std::string named = string_at(matrix, "host");  // a super-node names its hosts joined by ","
            // Splits the name at the commas: for "a,b" it takes "a" with end 1, then "b" with end
            // 3, and stops when `at` becomes 4. The min turns npos into the end of the text, so
            // the last name is taken as well.
            for (std::size_t at = 0; at <= named.size();) {
                const std::size_t end = std::min(named.find(',', at), named.size());
                auto &cell = cells[{row_of(named.substr(at, end - at), hosts), "test:" + test}];
                cell = std::max(cell, state);
                at = end + 1;
            }
        }
        for (const auto &pair : pairs) {
            if (string_at(pair, "test") != test) continue;
            tests_with_results.insert(test);
            const Cell state = string_at(pair, "verdict") == "PASS" ? Cell::pass : Cell::error;
            // The verdict belongs to the pair as a whole, so both ends are marked with it.
            for (const char *end : {"source", "destination"}) {
                auto &cell = cells[{row_of(string_at(pair, end), hosts), "test:" + test}];
                cell = std::max(cell, state);
            }
        }
    }

    auto state = [&](const std::string &host, const std::string &column, bool is_test) {
        // Looks the cell up with find, since operator[] would add cells that badness then has to
        // walk through.
        const auto it = cells.find({host, column});
        if (it != cells.end()) return it->second;
        // substr(5) drops "test:" to get the bare test name. A test without a single result is not
        // run for every host; if it has results elsewhere, a host without a cell counts as passed,
        // as it does for a check column.
        if (is_test && !tests_with_results.contains(column.substr(5))) return Cell::not_run;
        return Cell::pass;
    };
    // Counts cells and not items: ten errors of one check on a host count once, while an item that
    // also belongs to a selected test counts in both columns.
    auto badness = [&](const std::string &host) {
        int errors = 0, warnings = 0;
        for (const auto &[key, cell] : cells) {
            if (key.first != host) continue;
            errors += cell == Cell::error;
            warnings += cell == Cell::warning;
        }
        return std::pair(errors, warnings);
    };
    // Pairs compare by errors first and by warnings only on a tie, so (1, 0) comes before (0, 5).
    // The stable sort leaves equal rows in the order of the host list, with the row for other
    // addresses after them.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto &a, const auto &b) { return badness(a) > badness(b); });

    std::string out = "<h2>节点检查结果</h2>\n<p class=\"legend\"><span class=\"pass\">通过</span>"
                      "<span class=\"warning\">警告</span><span class=\"error\">错误</span>"
                      "<span class=\"notrun\">未运行</span></p>\n<table class=\"grid\">\n<tr><th>节点</th>";
    for (const auto &id : checks) out += "<th>" + html_escape(id) + "</th>";
    for (const auto &test : tests) out += "<th>测试 " + html_escape(test) + "</th>";
    // With neither findings nor tests the table would have no columns, so one stands for all
    // checks. The same condition below fills it, and the two must stay alike.
    if (checks.empty() && tests.empty()) out += "<th>全部检查</th>";
    out += "</tr>\n";
    for (const auto &host : rows) {
        out += fmt::format("<tr data-host=\"{0}\"><th>{0}</th>", html_escape(host));
        auto cell = [&](Cell c) { out += fmt::format("<td class=\"{}\">{}</td>", cell_class(c), cell_text(c)); };
        for (const auto &id : checks) cell(state(host, id, false));
        for (const auto &test : tests) cell(state(host, "test:" + test, true));
        if (checks.empty() && tests.empty()) cell(Cell::pass);
        out += "</tr>\n";
    }
    out += "</table>\n<h3>失败项</h3>\n";
    // Tests the logged items only; the grid above is already in `out`, so it is shown in either
    // case.
    if (items.empty()) return out + "<p>所有测试均成功！</p>\n";

    out += "<table class=\"items\">\n<tr><th>级别</th><th>节点</th><th>检查项</th><th>信息</th><th>时间</th></tr>\n";
    for (const auto &host : rows)
        for (const auto &item : items) {
            // Lists the items in the order of the sorted rows, so those of the worst host come
            // first, and within a host in logged order. The row printed shows the item's own
            // address, which tells the entries of the shared row apart.
            if (host_of(item) != host) continue;
            out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td class=\"msg\">{}</td><td>{}</td></tr>\n",
                               cell_class(item_cell(item)), html_escape(string_at(item, "level")),
                               html_escape(string_at(item, "host")),
                               html_escape(string_at(item, "check_id")), html_escape(string_at(item, "message")),
                               html_escape(string_at(item, "time")));
        }
    return out + "</table>\n";
}
