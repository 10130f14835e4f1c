// The HTML run report's pair matrices: one SVG heat map per test with pair results, rows the
// sources and columns the destinations, each cell coloured by its result against the threshold
// with the details on hover.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "utils/report_html.h"
#include "utils/report_html_sections.h"

namespace {

constexpr int kCell = 34;
constexpr int kLeft = 130;  // room for a row's address
constexpr int kTop = 110;   // room for the slanted column addresses

struct Pair_Cell {
    bool failed = false;
    double worst_ratio = 1.0;  // figure / limit of the slowest device pair, 1 when none is known
    std::string figure;        // the slowest figure, shown in the cell
    std::string details;       // one line per result
};

const char *colour(const Pair_Cell &c) {
    if (!c.failed) return "#5cb85c";
    if (c.worst_ratio >= 0.8) return "#f0ad4e";
    return "#d9534f";
}

std::string test_title(const std::string &test) {
    if (test == "ping") return "ping 连通性";
    if (test == "ib_write") return "RDMA write 带宽（ib_write）";
    if (test == "gdr_send_bw") return "GPU-direct 带宽（gdr_send_bw）";
    return test;
}

std::string heat_map(const std::string &test, const std::vector<std::string> &hosts,
                     const std::map<std::pair<std::string, std::string>, Pair_Cell> &cells, bool quiet_means_pass) {
    const int n = static_cast<int>(hosts.size());
    const int width = kLeft + n * kCell + 10, height = kTop + n * kCell + 10;
    std::string out = fmt::format("<h3>{}</h3>\n<svg class=\"heatmap\" data-test=\"{}\" xmlns=\"http://www.w3.org/2000/svg\" "
                                  "width=\"{}\" height=\"{}\" role=\"img\">\n",
                                  html_escape(test_title(test)), html_escape(test), width, height);
    for (int i = 0; i < n; ++i) {
        const std::string host = html_escape(hosts[static_cast<std::size_t>(i)]);
        out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", kLeft - 6,
                           kTop + i * kCell + kCell / 2 + 4, host);
        const int x = kLeft + i * kCell + kCell / 2;
        out += fmt::format("<text x=\"{0}\" y=\"{1}\" transform=\"rotate(-45 {0} {1})\">{2}</text>\n", x, kTop - 6, host);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const auto &source = hosts[static_cast<std::size_t>(r)];
            const auto &destination = hosts[static_cast<std::size_t>(c)];
            const int x = kLeft + c * kCell, y = kTop + r * kCell;
            const auto it = cells.find({source, destination});
            std::string fill = "#eeeeee", mark, title = "未测试";
            std::string state = "none";
            if (it != cells.end()) {
                fill = colour(it->second);
                state = it->second.failed ? "fail" : "pass";
                mark = it->second.failed ? (it->second.figure.empty() ? "✗" : it->second.figure) : "✓";
                title = it->second.details;
            } else if (quiet_means_pass && r != c) {
                fill = "#b9e0b9";
                state = "quiet";
                title = "未报告异常";
            }
            out += fmt::format("<g class=\"cell\" data-source=\"{}\" data-destination=\"{}\" data-state=\"{}\">"
                               "<title>{} → {}: {}</title><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
                               "fill=\"{}\" stroke=\"#fff\"/>",
                               html_escape(source), html_escape(destination), state, html_escape(source),
                               html_escape(destination), html_escape(title), x, y, kCell, kCell, fill);
            if (!mark.empty())
                out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>", x + kCell / 2,
                                   y + kCell / 2 + 4, html_escape(mark));
            out += "</g>\n";
        }
    return out + "</svg>\n";
}

}  // namespace

std::string html_pairs_section(const nlohmann::json &report) {
    if (!report.is_object() || !report.contains("pairs") || !report["pairs"].is_array() || report["pairs"].empty())
        return "";
    std::vector<std::string> tests;
    std::map<std::string, std::map<std::pair<std::string, std::string>, Pair_Cell>> by_test;
    for (const auto &pair : report["pairs"]) {
        const std::string test = string_at(pair, "test");
        if (std::find(tests.begin(), tests.end(), test) == tests.end()) tests.push_back(test);
        auto &cell = by_test[test][{string_at(pair, "source"), string_at(pair, "destination")}];
        const bool failed = string_at(pair, "verdict") != "PASS";
        cell.failed = cell.failed || failed;
        std::string line = failed ? "FAIL" : "PASS";
        const std::string detail = string_at(pair, "detail");
        if (!detail.empty()) line += " " + detail;
        if (pair.contains("figure") && pair["figure"].is_number()) {
            const double figure = pair["figure"].get<double>();
            const double limit = pair.contains("limit") && pair["limit"].is_number() ? pair["limit"].get<double>() : 0;
            line += fmt::format(" {} MB", figure);
            if (limit > 0) {
                line += fmt::format(" (阈值 {} MB)", limit);
                if (figure / limit < cell.worst_ratio) {
                    cell.worst_ratio = figure / limit;
                    cell.figure = fmt::format("{:.0f}", figure);
                }
            }
        } else if (failed) {
            cell.worst_ratio = 0;
        }
        cell.details += (cell.details.empty() ? "" : "\n") + line;
    }
    // The host list, then any other address a pair names.
    auto hosts = report_hosts(report);
    for (const auto &pair : report["pairs"])
        for (const char *end : {"source", "destination"}) {
            const std::string address = string_at(pair, end);
            if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(address);
        }
    std::string out = "<h2>节点对测试结果</h2>\n<p class=\"legend\"><span style=\"background:#5cb85c\">通过</span>"
                      "<span style=\"background:#b9e0b9\">未报告异常</span><span style=\"background:#f0ad4e\">"
                      "低于阈值（≥80%）</span><span style=\"background:#d9534f\">失败</span>"
                      "<span style=\"background:#eeeeee\">未测试</span> 行为源节点，列为目的节点；悬停查看详情。</p>\n";
    // RDMA write logs only its problems: a pair it does not name had none.
    for (const auto &test : tests) out += heat_map(test, hosts, by_test[test], test != "ping");
    return out;
}
