// The HTML run report: every text from nodes or configuration escaped, nothing from outside, the
// grid, the odd-one-out tables, the pair heat maps, the collective, P2P and diagnosis sections.
#include "report/html_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using json = nlohmann::json;

namespace {

std::string lower(std::string text) {
    // Taking unsigned char matters: the page holds UTF-8 Chinese text, and std::tolower is
    // undefined for the negative values that a signed char would give for those bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Counts matches that do not overlap, moving on by the length of part. That must not be empty, or
// the search would stay at the same position for ever.
std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// A report whose every text holds the payload, as a firmware string or an error line might.
json hostile_report(const std::string &p) {
    // The payload stands in for values and, under "options", for a key as well. Null hosts,
    // figures and limits are mixed in, so the branches for absent values are rendered too. Keep
    // the shape in line with what the renderer reads: a text field missing here is not covered by
    // the escaping test.
    return {
        {"version", p},
        {"start_time", p},
        {"end_time", p},
        {"exit_status", 0},
        {"options", {{p, p}, {"test_list", {"ping", p}}, {"config_file_path", p}}},
        {"hosts", {p, "10.0.0.2"}},
        {"host_names", {{"10.0.0.2", p}}},
        {"cluster_type", p},
        {"verdicts", {{{"name", p}, {"verdict", p}, {"time", p}}}},
        {"items",
         {{{"level", p}, {"host", p}, {"check_id", p}, {"message", p}, {"time", p}},
          {{"level", "ERROR"}, {"host", nullptr}, {"check_id", p}, {"message", p}, {"time", p}}}},
        {"pairs",
         {{{"test", p}, {"source", p}, {"destination", "10.0.0.2"}, {"verdict", p}, {"detail", p}, {"figure", 1.5},
           {"limit", 3}},
          {{"test", "ping"}, {"source", "10.0.0.2"}, {"destination", p}, {"verdict", "PASS"}, {"detail", p},
           {"figure", nullptr}, {"limit", nullptr}}}},
        {"odd_one_out",
         {{{"item", p},
           {"check_id", p},
           {"must_be_unique", false},
           {"majority", p},
           {"groups", {{{"value", p}, {"hosts", {p, p}}}, {{"value", "x"}, {"hosts", {p}}}}}}}},
        {"collective",
         {{{"hosts", {p, "10.0.0.2"}}, {"figure", 1.5}, {"limit", 2}, {"verdict", p}, {"message", p}, {"diagnosis", true}}}},
        {"p2p",
         {{{"test", p},
           {"host", p},
           {"verdict", p},
           {"cells",
            {{{"source", p}, {"destination", p}, {"figure", 1}, {"figure_text", p}, {"limit", p}, {"label", p},
              {"verdict", p}, {"data_error", false}}}}}}},
        {"diagnosis",
         {{"steps", {{{"stage", p}, {"round", nullptr}, {"groups", {{p, "10.0.0.2"}}}, {"verdicts", {p}}}}},
          {"conclusions", {p}}}},
    };
}

}  // namespace

TEST(ReportHtml, EscapesEveryText) {
    // Covers the five characters that matter in HTML text and quoted attributes. The ampersand
    // comes out as a single &amp;, and the entities made for its neighbours are not escaped a
    // second time.
    EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    // Tags try to break out of element text, and both kinds of quote try to break out of an
    // attribute value.
    const std::string payload = R"(<script>alert("x'y")</script><img src=x onerror=alert(1)>)";
    const std::string page = render_report_html(hostile_report(payload));
    const std::string escaped = html_escape(payload);
    EXPECT_EQ(page.find(payload), std::string::npos);
    // Searched in lower case, since HTML tag names ignore case and a changed spelling would still
    // be a live tag.
    EXPECT_EQ(lower(page).find("<script"), std::string::npos);
    EXPECT_EQ(lower(page).find("<img"), std::string::npos);
    // Catches partial escaping: a path that replaced the angle brackets but left the quotes alone
    // would pass the checks above and still be able to end an attribute.
    EXPECT_EQ(page.find("\"x'y\""), std::string::npos);
    // Each text path above shows the payload as text: 55 is a floor, not a count of paths, so a
    // path that dropped the text instead of escaping it shows below.
    EXPECT_GE(count(page, escaped), 55u);
}

TEST(ReportHtml, HostsWrittenByNameShowNameAndAddress) {
    const json report = {{"hosts", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
                         {"host_names", {{"10.0.0.1", "gpu001"}, {"10.0.0.3", "gpu003"}}}};
    EXPECT_NE(render_report_html(report).find("<td>gpu001 (10.0.0.1), 10.0.0.2, gpu003 (10.0.0.3)（3个）</td>"),
              std::string::npos);
    // A report without the member (an older one) shows the addresses.
    EXPECT_NE(render_report_html({{"hosts", {"10.0.0.1"}}}).find("<td>10.0.0.1（1个）</td>"), std::string::npos);
}

TEST(ReportHtml, SelfContained) {
    // The harmless text "v" fills the report here, so a forbidden string found in the page can
    // only come from the renderer's own markup.
    const std::string page = lower(render_report_html(hostile_report("v")));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // These are the usual ways for a page to pull in something else: script and image sources,
    // links and stylesheets, and CSS imports and url() values.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    // Styles and charts have to be inline instead, so both must be present.
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    // The Content-Security-Policy directive makes a browser refuse any kind of load that no other
    // directive allows, which backs up the string checks above.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(ReportHtml, GridOddTablesAndHeatMaps) {
    // Small enough to follow by hand: one error on .3, one warning on .2, two ping pairs from .1
    // and no ib_write pair, although ib_write is in the test list.
    const json report = {
        {"version", "1.0"},
        {"exit_status", 0},
        {"options", {{"test_list", {"ping", "ib_write"}}}},
        {"hosts", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"cluster_type", "roce"},
        {"verdicts", json::array()},
        {"items",
         {{{"level", "ERROR"}, {"host", "10.0.0.3"}, {"check_id", "compare.odd_value"}, {"message", "m1"}, {"time", "t"}},
          {{"level", "WARNING"}, {"host", "10.0.0.2"}, {"check_id", "nic.mtu_low"}, {"message", "m2"}, {"time", "t"}}}},
        {"pairs",
         {{{"test", "ping"}, {"source", "10.0.0.1"}, {"destination", "10.0.0.3"}, {"verdict", "FAIL"}, {"detail", ""},
           {"figure", nullptr}, {"limit", nullptr}},
          {{"test", "ping"}, {"source", "10.0.0.1"}, {"destination", "10.0.0.2"}, {"verdict", "PASS"}, {"detail", ""},
           {"figure", nullptr}, {"limit", nullptr}}}},
        {"odd_one_out",
         {{{"item", "网卡固件版本"},
           {"check_id", "compare.nic_firmware"},
           {"must_be_unique", false},
           {"majority", "28.39.1002"},
           {"groups",
            {{{"value", "28.39.1002"}, {"hosts", {"10.0.0.1", "10.0.0.2"}}},
             {{"value", "28.36.1010"}, {"hosts", {"10.0.0.3"}}}}}}}},
    };
    const std::string page = render_report_html(report);
    // Worst hosts first: 10.0.0.3 (errors), 10.0.0.2 (a warning), then 10.0.0.1 (its ping pair failed).
    const auto row = [&](const char *host) { return page.find(std::string("<tr data-host=\"") + host + "\">"); };
    ASSERT_NE(row("10.0.0.3"), std::string::npos);
    // Positions in the page text stand for the order of the rows.
    EXPECT_LT(row("10.0.0.3"), row("10.0.0.1"));
    // The last two cells are the listed tests. Ping is an error although .3 was only the
    // destination of the failed pair, so a pair counts against both of its ends. No pair of
    // ib_write exists, which gives "未运行" rather than a pass.
    EXPECT_NE(page.find("<tr data-host=\"10.0.0.3\"><th>10.0.0.3</th><td class=\"error\">错误</td><td class=\"pass\">通过"
                        "</td><td class=\"error\">错误</td><td class=\"notrun\">未运行</td></tr>"),
              std::string::npos);
    // The row of the value that differs from the majority: the value, the number of hosts that
    // have it, the hosts and the mark "少数".
    EXPECT_NE(page.find("<tr class=\"minority\"><td>28.36.1010</td><td>1</td><td>10.0.0.3</td><td>少数</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("data-source=\"10.0.0.1\" data-destination=\"10.0.0.3\" data-state=\"fail\""), std::string::npos);
    EXPECT_NE(page.find("data-source=\"10.0.0.1\" data-destination=\"10.0.0.2\" data-state=\"pass\""), std::string::npos);
    // The heat map is directional. Only .1 to .2 was measured, so the reverse cell has the state
    // "none" and does not borrow the other direction's pass.
    EXPECT_NE(page.find("data-source=\"10.0.0.2\" data-destination=\"10.0.0.1\" data-state=\"none\""), std::string::npos);
}

// The measured figures: bandwidth shown for passing pairs too, one matrix per device pair besides
// the slowest, cells coloured against their thresholds; collective bars, P2P matrices and the
// diagnosis' groups with their verdicts.
TEST(ReportHtml, BandwidthSections) {
    // The verdict follows from the figure and the fixed limit of 20000, so 17000 and 5000 fail and
    // the figures above 23000 pass. The device pair serves both as the detail and as the series
    // that selects the matrix.
    auto write_pair = [](const char *source, const char *destination, const char *devices, double figure) {
        return json{{"test", "ib_write"}, {"source", source}, {"destination", destination},
                    {"verdict", figure >= 20000 ? "PASS" : "FAIL"}, {"detail", devices}, {"series", devices},
                    {"figure", figure}, {"limit", 20000}};
    };
    // Two hosts with two device pairs each give matrices whose cells differ by series. The second
    // collective group has no figure, the P2P host has one cell just under its limit, and the
    // diagnosis has one group of each verdict.
    const json report = {
        {"hosts", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"options", {{"test_list", {"vcoll_perf", "p2p"}}}},
        {"pairs",
         {write_pair("10.0.0.1", "10.0.0.2", "mlx5_0 → mlx5_0", 23404.46),
          write_pair("10.0.0.1", "10.0.0.2", "mlx5_1 → mlx5_1", 17000),  // 85%: below, not far below
          write_pair("10.0.0.2", "10.0.0.1", "mlx5_0 → mlx5_0", 23410),
          write_pair("10.0.0.2", "10.0.0.1", "mlx5_1 → mlx5_1", 5000),
          {{"test", "gdr_send_bw"}, {"source", "10.0.0.2"}, {"destination", "10.0.0.1"}, {"verdict", "PASS"},
           {"detail", "mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) GPU0"}, {"series", ""}, {"figure", 23423.27},
           {"limit", 12288}}}},
        {"collective",
         {{{"hosts", {"10.0.0.1", "10.0.0.2"}}, {"figure", 163.09}, {"limit", 150}, {"verdict", "PASS"},
           {"message", "ok"}, {"diagnosis", false}},
          {{"hosts", {"10.0.0.3"}}, {"figure", nullptr}, {"limit", 150}, {"verdict", "FAIL"}, {"message", "超时"},
           {"diagnosis", false}}}},
        {"p2p",
         {{{"test", "p2p"},
           {"host", "10.0.0.1"},
           {"verdict", "FAIL"},
           {"cells",
            {{{"source", "GPU0"}, {"destination", "GPU1"}, {"figure", 47.9}, {"figure_text", "47.9"}, {"limit", "48"},
              {"label", "QK"}, {"verdict", "FAIL"}, {"data_error", false}},
             {{"source", "GPU0"}, {"destination", "CPU0"}, {"figure", 52.31}, {"figure_text", "52.31"}, {"limit", "25"},
              {"label", ""}, {"verdict", "PASS"}, {"data_error", false}}}}}}},
        {"diagnosis",
         {{"steps",
           {{{"stage", "vcoll_perf"}, {"round", 2}, {"groups", {{"10.0.0.1"}, {"10.0.0.2", "10.0.0.3"}}},
             {"verdicts", {"PASS", "FAIL"}}}}},
          {"conclusions", {"['10.0.0.2', '10.0.0.3']间链路故障"}}}},
    };
    const std::string page = render_report_html(report);
    auto cell = [&](const char *series, const char *source, const char *destination) {
        // The matrix is located first and the cell searched from there, because the same source
        // and destination occur again in the matrix of every series.
        const auto map = page.find(std::string("data-test=\"ib_write\" data-series=\"") + series + "\"");
        // A readable marker makes the expectations below fail with a cause; calling substr() with
        // npos would throw instead.
        if (map == std::string::npos) return std::string("no map");
        const auto at = page.find(std::string("data-source=\"") + source + "\" data-destination=\"" + destination + "\"", map);
        // Cuts out one cell's SVG group, so that a colour or a number in a neighbouring cell
        // cannot satisfy a check.
        return page.substr(at, page.find("</g>", at) - at);
    };
    // The slowest device pair of each host pair, then each device pair on its own.
    EXPECT_NE(cell("各设备对中最慢者", "10.0.0.2", "10.0.0.1").find("fill=\"#d9534f\""), std::string::npos);
    // From .2 to .1 the device pairs reached 23410 and 5000, and the summary matrix takes the
    // lower. 5000 / 1024 is 4.88, shown as 4.9.
    EXPECT_NE(cell("各设备对中最慢者", "10.0.0.2", "10.0.0.1").find(">4.9</text>"), std::string::npos);
    const std::string passing = cell("mlx5_0 → mlx5_0", "10.0.0.1", "10.0.0.2");
    EXPECT_NE(passing.find("data-state=\"pass\""), std::string::npos);
    // 23404.46 / 1024 is 22.86, hence 22.9; dividing by 1000 would show 23.4.
    EXPECT_NE(passing.find(">22.9</text>"), std::string::npos);  // GB/s in the cell
    EXPECT_NE(passing.find("23404.46 MB/s（阈值 20000 MB/s）"), std::string::npos);  // MB/s on hover
    // 17000 is 85% of its limit and gets the amber fill, while the 5000 above, at 25%, gets the
    // red one. Both pairs have the verdict FAIL, so the colour shows how far below the threshold a
    // figure lies.
    EXPECT_NE(cell("mlx5_1 → mlx5_1", "10.0.0.1", "10.0.0.2").find("fill=\"#f0ad4e\""), std::string::npos);
    // A test without device series still gets its matrix, marked with an empty series attribute.
    EXPECT_NE(page.find("data-test=\"gdr_send_bw\" data-series=\"\""), std::string::npos);

    // The grid takes the collective groups and the P2P hosts into their tests' columns.
    EXPECT_NE(page.find("<tr data-host=\"10.0.0.1\"><th>10.0.0.1</th><td class=\"pass\">通过</td><td class=\"error\">"),
              std::string::npos);
    // The first cell is the collective test, failed by the group that consists of .3 alone. The
    // report has no P2P entry for this host, and its second cell is expected to read as a pass.
    EXPECT_NE(page.find("<tr data-host=\"10.0.0.3\"><th>10.0.0.3</th><td class=\"error\">错误</td><td class=\"pass\">"),
              std::string::npos);
    EXPECT_NE(page.find("<td>10.0.0.1, 10.0.0.2</td><td>163.09</td><td>150</td>"), std::string::npos);
    // A null figure, here from a timeout, is shown as a dash, so that it cannot be taken for a
    // measured 0.
    EXPECT_NE(page.find("<td>10.0.0.3</td><td>—</td><td>150</td>"), std::string::npos);
    // The hover text is put together from the figure and limit strings of the report, with the
    // label in brackets after the two devices.
    EXPECT_NE(page.find("data-source=\"GPU0\" data-destination=\"GPU1\" data-state=\"fail\"><title>GPU0 → GPU1 [QK]: "
                        "47.9（阈值 48）</title>"),
              std::string::npos);
    // Alphabetical order would put CPU0 ahead of GPU1, so this fails if the columns are merely
    // sorted by name.
    EXPECT_LT(page.find("data-destination=\"GPU1\""), page.find("data-destination=\"CPU0\""));  // GPUs first
    // Verdicts are paired with groups by position: the first group gets PASS and the second FAIL.
    // The round number, when there is one, goes in front of the stage name.
    EXPECT_NE(page.find("<td>第2轮 vcoll_perf</td><td><span class=\"group pass\" title=\"PASS\">[10.0.0.1] PASS</span> "
                        "<span class=\"group error\" title=\"FAIL\">[10.0.0.2, 10.0.0.3] FAIL</span>"),
              std::string::npos);
    // Conclusions are free text with apostrophes around the addresses, so they have to appear as
    // entities here as well.
    EXPECT_NE(page.find("<li>[&#39;10.0.0.2&#39;, &#39;10.0.0.3&#39;]间链路故障</li>"), std::string::npos);
}
