// The HTML run report's pair matrices: SVG heat maps per test with pair results, rows the sources
// and columns the destinations, each cell coloured by its result against the threshold, its
// figure in the cell and the details on hover. A test measured on several device pairs gets one
// matrix for the slowest pair of each host pair, then one per device pair.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

constexpr int kCell = 34;
constexpr int kPairsLeft = 130;  // room for a row's address
constexpr int kPairsTop = 110;   // room for the slanted column addresses
constexpr std::size_t kMostSeries = 8;  // device pairs that all get a matrix of their own

struct Pair_Cell {
    bool failed = false;
    bool outlier = false;        // a result far below the fleet's median
    std::optional<double> rank;  // of the worst result: figure / limit, the figure without a limit, -1 without a figure
    double worst_ratio = 1.0;    // figure / limit of the worst result, 0 for one without a figure
    std::string figure;          // the worst result's figure (GB/s), shown in the cell
    std::string details;         // one line per result
};

using Cells = std::map<std::pair<std::string, std::string>, Pair_Cell>;

std::string pairs_test_title(const std::string &test) {
    if (test == "ping") return "ping 连通性";
    if (test == "ib_write") return "RDMA write 带宽（ib_write）";
    if (test == "gdr_send_bw") return "GPU-direct 带宽（gdr_send_bw）";
    return test;
}

void add_result(Pair_Cell &cell, const nlohmann::json &pair) {
    const bool failed = string_at(pair, "verdict") != "PASS";
    cell.failed = cell.failed || failed;
    cell.outlier = cell.outlier || flag_at(pair, "outlier");
    std::string line = failed ? "FAIL" : "PASS";
    const std::string detail = string_at(pair, "detail");
    if (!detail.empty()) line += " " + detail;
    const bool has_figure = pair.contains("figure") && pair["figure"].is_number();
    const double figure = has_figure ? pair["figure"].get<double>() : 0;
    const double limit = pair.contains("limit") && pair["limit"].is_number() ? pair["limit"].get<double>() : 0;
    if (has_figure) line += fmt::format(" {} MB/s", figure);
    if (limit > 0) line += fmt::format("（阈值 {} MB/s）", limit);
    cell.details += (cell.details.empty() ? "" : "\n") + line;
    if (!has_figure && !failed) return;  // a ping that went through
    const double rank = !has_figure ? -1 : limit > 0 ? figure / limit : figure;
    if (cell.rank && *cell.rank <= rank) return;
    cell.rank = rank;
    cell.figure = has_figure ? fmt::format("{:.1f}", figure / 1024) : "";
    cell.worst_ratio = !has_figure ? 0 : limit > 0 ? figure / limit : 1;
}

std::string heat_map(const std::string &test, const std::string &series, const std::vector<std::string> &hosts,
                     const Cells &cells) {
    const int n = static_cast<int>(hosts.size());
    const int width = kPairsLeft + n * kCell + 10, height = kPairsTop + n * kCell + 10;
    std::string out = fmt::format("<h3>{}{}</h3>\n<svg class=\"heatmap\" data-test=\"{}\" data-series=\"{}\" "
                                  "xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" role=\"img\">\n",
                                  html_escape(pairs_test_title(test)), series.empty() ? "" : " · " + html_escape(series),
                                  html_escape(test), html_escape(series), width, height);
    for (int i = 0; i < n; ++i) {
        const std::string host = html_escape(hosts[static_cast<std::size_t>(i)]);
        out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", kPairsLeft - 6,
                           kPairsTop + i * kCell + kCell / 2 + 4, host);
        const int x = kPairsLeft + i * kCell + kCell / 2;
        out += fmt::format("<text x=\"{0}\" y=\"{1}\" transform=\"rotate(-45 {0} {1})\">{2}</text>\n", x, kPairsTop - 6, host);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const auto &source = hosts[static_cast<std::size_t>(r)];
            const auto &destination = hosts[static_cast<std::size_t>(c)];
            const int x = kPairsLeft + c * kCell, y = kPairsTop + r * kCell;
            const auto it = cells.find({source, destination});
            std::string fill = "#eeeeee", mark, title = "未测试", state = "none", kind = "cell";
            if (it != cells.end()) {
                const Pair_Cell &cell = it->second;
                fill = cell.failed ? ratio_colour(cell.worst_ratio) : kPassColour;
                state = cell.failed ? "fail" : "pass";
                mark = !cell.figure.empty() ? cell.figure : cell.failed ? "✗" : "✓";
                title = cell.details;
                if (cell.outlier) {
                    kind = "cell outlier";
                    title += "\n离群：远低于集群中位数";
                }
            }
            out += fmt::format("<g class=\"{}\" data-source=\"{}\" data-destination=\"{}\" data-state=\"{}\">"
                               "<title>{} → {}: {}</title><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
                               "fill=\"{}\" stroke=\"#fff\"/>",
                               kind, html_escape(source), html_escape(destination), state, html_escape(source),
                               html_escape(destination), html_escape(title), x, y, kCell, kCell, fill);
            if (!mark.empty())
                out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>", x + kCell / 2,
                                   y + kCell / 2 + 4, html_escape(mark));
            out += "</g>\n";
        }
    return out + "</svg>\n";
}

}  // namespace

std::string ratio_colour(double ratio) {
    return ratio >= 0.8 ? "#f0ad4e" : "#d9534f";
}

std::string html_pairs_section(const nlohmann::json &report) {
    if (!report.is_object() || !report.contains("pairs") || !report["pairs"].is_array() || report["pairs"].empty())
        return "";
    // Per test: every result together, and the results of each device pair (series) apart.
    std::vector<std::string> tests;
    std::map<std::string, Cells> all;
    std::map<std::string, std::vector<std::string>> series_order;
    std::map<std::pair<std::string, std::string>, Cells> by_series;
    for (const auto &pair : report["pairs"]) {
        const std::string test = string_at(pair, "test");
        if (std::find(tests.begin(), tests.end(), test) == tests.end()) tests.push_back(test);
        const std::pair<std::string, std::string> ends{string_at(pair, "source"), string_at(pair, "destination")};
        add_result(all[test][ends], pair);
        const std::string series = string_at(pair, "series");
        auto &order = series_order[test];
        if (std::find(order.begin(), order.end(), series) == order.end()) order.push_back(series);
        add_result(by_series[{test, series}][ends], pair);
    }
    // The host list, then any other address a pair names.
    auto hosts = report_hosts(report);
    for (const auto &pair : report["pairs"])
        for (const char *end : {"source", "destination"}) {
            const std::string address = string_at(pair, end);
            if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(address);
        }
    std::string out = fmt::format(
        "<h2>节点对测试结果</h2>\n<p class=\"legend\"><span style=\"background:{}\">通过</span><span style=\"background:{}"
        "\">低于阈值（≥80%）</span><span style=\"background:{}\">失败</span><span style=\"background:#eeeeee\">未测试"
        "</span><span class=\"outlier\">离群（远低于集群中位数）</span> 行为源节点，列为目的节点；格中为带宽（GB/s，几组设备对时为最慢者），悬停查看每组设备对的结果。</p>\n",
        kPassColour, ratio_colour(0.9), ratio_colour(0));
    for (const auto &test : tests) {
        const auto &order = series_order[test];
        out += heat_map(test, order.size() > 1 ? "各设备对中最慢者" : order.front(), hosts, all[test]);
        if (order.size() <= 1) continue;
        // Many device pairs would make a long page: past a few, only those with a failure get
        // a matrix of their own; the others' figures stay on hover in the slowest matrix.
        std::size_t left_out = 0;
        for (const auto &series : order) {
            const Cells &cells = by_series[{test, series}];
            const bool failing = std::any_of(cells.begin(), cells.end(), [](const auto &c) { return c.second.failed; });
            if (order.size() > kMostSeries && !failing) {
                ++left_out;
                continue;
            }
            out += heat_map(test, series, hosts, cells);
        }
        if (left_out > 0) out += fmt::format("<p>另有{}组设备对全部通过，带宽见上方矩阵的悬停信息。</p>\n", left_out);
    }
    return out;
}
