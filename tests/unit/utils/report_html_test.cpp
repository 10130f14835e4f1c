// The HTML run report: every text from nodes or configuration escaped, nothing from outside, the
// grid, the odd-one-out tables and the pair heat maps.
#include "utils/report_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using json = nlohmann::json;

namespace {

std::string lower(std::string text) {
    // Takes unsigned char because tolower is undefined for negative values, which the bytes of the
    // Chinese text would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Counts matches that do not overlap. The part must not be empty: the position would then never
// advance and the loop would not end.
std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// A report whose every text holds the payload, as a firmware string or an error line might.
json hostile_report(const std::string &p) {
    return {
        {"version", p},
        {"start_time", p},
        {"end_time", p},
        {"exit_status", 0},
        {"options", {{p, p}, {"test_list", {"ping", p}}, {"config_file_path", p}}},
        {"hosts", {p, "10.0.0.2"}},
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
    };
}

}  // namespace

TEST(ReportHtml, EscapesEveryText) {
    EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    const std::string payload = R"(<script>alert("x'y")</script><img src=x onerror=alert(1)>)";
    const std::string page = render_report_html(hostile_report(payload));
    const std::string escaped = html_escape(payload);
    EXPECT_EQ(page.find(payload), std::string::npos);
    EXPECT_EQ(lower(page).find("<script"), std::string::npos);
    EXPECT_EQ(lower(page).find("<img"), std::string::npos);
    EXPECT_EQ(page.find("\"x'y\""), std::string::npos);
    // Each text path above shows the payload as text: 40 is a floor, not a count of paths, so a
    // path that dropped the text instead of escaping it shows below.
    EXPECT_GE(count(page, escaped), 40u);
}

TEST(ReportHtml, SelfContained) {
    // The report's texts are just "v" here, so any match below has to come from the page's own
    // template.
    const std::string page = lower(render_report_html(hostile_report("v")));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The policy text "default-src 'none'" that is required below does not match this, because a
    // blank and not an equals sign follows src.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    // The page also carries a content policy that forbids loading by default, so even a reference
    // that slipped in would not be fetched.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(ReportHtml, GridOddTablesAndHeatMaps) {
    // Several keys, such as start_time, collective, p2p and diagnosis, are absent here. Rendering
    // has to cope with a report that has no such sections.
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
    // Checked first, because the row's position is compared next.
    ASSERT_NE(row("10.0.0.3"), std::string::npos);
    EXPECT_LT(row("10.0.0.3"), row("10.0.0.1"));
    // The first error comes from the compare item. The second cell passes, as the nic item names
    // another host. The third is an error because the failed ping pair counts against its
    // destination as well as its source. ib_write was requested but has no pairs, so it shows as
    // not run instead of passed.
    EXPECT_NE(page.find("<tr data-host=\"10.0.0.3\"><th>10.0.0.3</th><td class=\"error\">错误</td><td class=\"pass\">通过"
                        "</td><td class=\"error\">错误</td><td class=\"notrun\">未运行</td></tr>"),
              std::string::npos);
    // One host has 28.36.1010 against two with the majority value, so its row is marked as the
    // minority and gives the count 1.
    EXPECT_NE(page.find("<tr class=\"minority\"><td>28.36.1010</td><td>1</td><td>10.0.0.3</td><td>少数</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("data-source=\"10.0.0.1\" data-destination=\"10.0.0.3\" data-state=\"fail\""), std::string::npos);
    EXPECT_NE(page.find("data-source=\"10.0.0.1\" data-destination=\"10.0.0.2\" data-state=\"pass\""), std::string::npos);
    EXPECT_NE(page.find("data-source=\"10.0.0.2\" data-destination=\"10.0.0.1\" data-state=\"none\""), std::string::npos);
}
