// The HTML run report's header: the run's facts, its options and the verdict of each phase and test.
#include <fmt/format.h>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

// Inserts both arguments as they are, so the caller escapes the value first. That also lets a
// value carry its own markup, as the span in the row for hosts not checked does.
std::string fact_row(const char *name, const std::string &escaped_value) {
    return fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", name, escaped_value);
}

// Each host as its address, or "name (address)" for a host written by name.
std::string joined_hosts(const nlohmann::json &hosts, const nlohmann::json &names) {
    std::string out;
    // Anything but an array gives an empty string, and the caller then shows a count of 0 beside
    // it.
    if (!hosts.is_array()) return out;
    for (const auto &host : hosts) {
        out += out.empty() ? "" : ", ";
        // The lookup runs only for a string host and an object of names; in every other case the
        // iterator is names.end(), which fails the next test and leaves the host as its bare
        // address.
        const auto name = host.is_string() && names.is_object() ? names.find(host.get<std::string>()) : names.end();
        if (name != names.end() && name->is_string())
            out += fmt::format("{} ({})", html_text(*name), html_text(host));
        else
            out += html_text(host);
    }
    return out;
}

}  // namespace

std::string html_header_section(const nlohmann::json &report) {
    const nlohmann::json none;
    // Gives a reference to the member, or to the local null when the report is no object or lacks
    // the key. Callers can therefore ask is_array, is_object or empty directly, without checking
    // for presence first. The reference must not outlive this function, since it may point at the
    // local.
    auto at = [&](const char *key) -> const nlohmann::json & {
        return report.is_object() && report.contains(key) ? report[key] : none;
    };
    std::string out = "<h2>运行概况</h2>\n<table class=\"facts\">\n";
    out += fact_row("开始时间", html_text(at("start_time")));
    out += fact_row("结束时间", html_text(at("end_time")));
    out += fact_row("版本", html_text(at("version")));
    const auto hosts = at("hosts");
    out += fact_row("节点", fmt::format("{}（{}个）", joined_hosts(hosts, at("host_names")), hosts.is_array() ? hosts.size() : 0));
    // The row appears only when at least one host was skipped.
    if (at("not_checked").is_array() && !at("not_checked").empty()) {
        std::string skipped;
        for (const auto &entry : at("not_checked"))
            skipped += fmt::format("{}{}（{}）", skipped.empty() ? "" : ", ", html_escape(string_at(entry, "host")),
                                   html_escape(string_at(entry, "reason")));
        // The host and reason were escaped while the list was built, so the span can go through
        // fact_row unescaped.
        out += fact_row("未检查的节点", fmt::format("<span class=\"not-checked\">{}</span>（{}个）", skipped,
                                                     at("not_checked").size()));
    }
    // Null is tested first because html_text would print it as the word null.
    out += fact_row("网络类型", at("cluster_type").is_null() ? "未识别" : html_text(at("cluster_type")));
    out += fact_row("退出状态", html_text(at("exit_status")));
    out += "</table>\n";

    if (at("options").is_object()) {
        out += "<h3>运行选项</h3>\n<table class=\"options\">\n";
        // Keys come from the report as much as values do, so both are escaped.
        for (const auto &[key, value] : at("options").items())
            out += fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", html_escape(key), html_text(value));
        out += "</table>\n";
    }

    out += "<h3>各阶段与测试结论</h3>\n";
    // Returns before the table is opened, so the early exit leaves no unclosed tag behind.
    if (!at("verdicts").is_array() || at("verdicts").empty()) return out + "<p>无</p>\n";
    out += "<table class=\"verdicts\">\n<tr><th>阶段或测试</th><th>结论</th><th>时间</th></tr>\n";
    for (const auto &v : at("verdicts")) {
        // The verdict serves twice, as the cell's text and as the end of its class name. The style
        // sheet has rules for verdict-PASS, verdict-FAIL and verdict-SKIP; another verdict still
        // prints, but without a colour.
        const std::string verdict = string_at(v, "verdict");
        out += fmt::format("<tr><td>{}</td><td class=\"verdict-{}\">{}</td><td>{}</td></tr>\n",
                           html_escape(string_at(v, "name")), html_escape(verdict), html_escape(verdict),
                           html_escape(string_at(v, "time")));
    }
    return out + "</table>\n";
}
