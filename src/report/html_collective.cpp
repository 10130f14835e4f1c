// The HTML run report's collective bandwidth: one row per launched group with its hosts, its bus
// bandwidth against the limit as a bar, and its verdict.
#include <fmt/format.h>

#include <algorithm>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

// Renders the collective groups as one HTML table, or as nothing when the report has none. A first
// pass over the groups finds the largest figure or limit, and this becomes the common scale; a
// second pass writes the rows and draws each bar on that scale, so bar lengths can be compared
// between rows. The width here is that of a full bar in SVG units.
constexpr int kBarWidth = 220;

// The figure as a bar on a scale shared by all groups, the limit as a line across it.
std::string bar(const std::optional<double> &figure, const std::optional<double> &limit, double scale,
                const std::string &fill) {
    // The two extra units leave a margin of one on each side. A limit at the full scale is drawn
    // at x = 221 with a stroke of 2, so it reaches from 220 to 222 and still fits.
    std::string out = fmt::format("<svg width=\"{}\" height=\"16\" role=\"img\">", kBarWidth + 2);
    if (figure) {
        // With a scale of 200, a figure of 150 gives 0.75 * 220 = 165. The clamp keeps a negative
        // figure from giving a negative width.
        const int width = static_cast<int>(std::clamp(*figure / scale, 0.0, 1.0) * kBarWidth);
        out += fmt::format("<rect x=\"1\" y=\"2\" width=\"{}\" height=\"12\" fill=\"{}\"/>", width, fill);
    }
    if (limit) {
        const int x = 1 + static_cast<int>(std::clamp(*limit / scale, 0.0, 1.0) * kBarWidth);
        out += fmt::format("<line x1=\"{0}\" y1=\"0\" x2=\"{0}\" y2=\"16\" stroke=\"#222\" stroke-width=\"2\"/>", x);
    }
    return out + "</svg>";
}

}  // namespace

std::string html_collective_section(const nlohmann::json &report) {
    // The order of the tests matters: operator[] on a const json object requires the key to exist,
    // so contains() has to come first.
    if (!report.is_object() || !report.contains("collective") || !report["collective"].is_array() ||
        report["collective"].empty())
        return "";
    const auto &groups = report["collective"];
    double scale = 0;
    for (const auto &g : groups) scale = std::max({scale, number_at(g, "figure").value_or(0), number_at(g, "limit").value_or(0)});
    // Without this, a report with no positive figure or limit would divide by zero in bar().
    if (scale <= 0) scale = 1;

    std::string out = "<h2>集合通信带宽（vcoll_perf）</h2>\n<p class=\"legend\">1 GiB 消息的总线带宽；竖线为下限；<span class=\"outlier\">离群</span>为远低于各组中位数的组。</p>\n"
                      "<table class=\"collective\">\n<tr><th>#</th><th>来源</th><th>节点</th><th>带宽 (GB/s)</th>"
                      "<th>下限 (GB/s)</th><th></th><th>结论</th><th>说明</th></tr>\n";
    std::size_t number = 0;
    for (const auto &g : groups) {
        std::string hosts;
        if (g.contains("hosts") && g["hosts"].is_array())
            for (const auto &host : g["hosts"]) hosts += (hosts.empty() ? "" : ", ") + html_text(host);
        const auto figure = number_at(g, "figure");
        const auto limit = number_at(g, "limit");
        const std::string verdict = string_at(g, "verdict");
        const bool passed = verdict == "PASS";
        // Used only to colour the bar of a group that did not pass: 180 against a limit of 200
        // gives 0.9. It stays 0 when there is no figure or no positive limit to divide by.
        const double ratio = figure && limit && *limit > 0 ? *figure / *limit : 0;
        // Any verdict other than "PASS" makes an error row. The bar goes in as it is because it is
        // markup, while the verdict and the message are escaped.
        out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
                           "<td title=\"{}\">{}</td><td class=\"verdict-{}\">{}</td><td class=\"msg\">{}</td></tr>\n",
                           std::string(passed ? "pass" : "error") + (flag_at(g, "outlier") ? " outlier" : ""), ++number,
                           flag_at(g, "diagnosis") ? "自动诊断" : "vcoll_perf测试", hosts,
                           figure ? fmt::format("{}", *figure) : "—", limit ? fmt::format("{}", *limit) : "不判断",
                           figure ? fmt::format("{} GB/s", *figure) : "无带宽",
                           bar(figure, limit, scale, passed ? kPassColour : ratio_colour(ratio)), html_escape(verdict),
                           html_escape(verdict), html_escape(string_at(g, "message")));
    }
    return out + "</table>\n";
}
