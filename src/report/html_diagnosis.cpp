// The HTML run report's account of the automatic diagnosis: each collective round and each later
// stage with its groups, every group marked with its verdict, then the conclusions.
#include <fmt/format.h>

#include "report/html_page.h"
#include "report/html_sections.h"

namespace {

// Turns the recorded diagnosis into a table of steps and a list of conclusions. For each step,
// step_name gives the label and group_chip draws one coloured chip per group, pairing groups and
// verdicts by their position in two parallel arrays. Absent or mistyped arrays are treated as
// empty, so a partial report still gives a complete page section.
std::string step_name(const nlohmann::json &step) {
    const std::string stage = string_at(step, "stage");
    if (stage == "vcoll_perf" && step.is_object() && step.contains("round") && step["round"].is_number())
        return fmt::format("第{}轮 vcoll_perf", step["round"].dump());
    if (stage == "ping") return "ping 测试";
    if (stage == "ib_write") return "RDMA write 测试";
    if (stage == "p2p") return "P2P 检查";
    // Reached by a stage with no label above, and also by vcoll_perf without a numeric round; the
    // text comes from the report, so it is escaped.
    return html_escape(stage);
}

// One group: its hosts on the colour of its verdict.
std::string group_chip(const nlohmann::json &group, const nlohmann::json &verdict) {
    std::string hosts;
    if (group.is_array())
        for (const auto &host : group) hosts += (hosts.empty() ? "" : ", ") + html_text(host);
    // A verdict that is not a string, such as the null passed for a group without one, is shown as
    // not run instead of as an error.
    const bool known = verdict.is_string();
    const std::string text = known ? verdict.get<std::string>() : "无结论";
    const char *css = !known ? "notrun" : text == "PASS" ? "pass" : "error";
    return fmt::format("<span class=\"group {}\" title=\"{}\">[{}] {}</span> ", css, html_escape(text), hosts,
                       html_escape(text));
}

}  // namespace

std::string html_diagnosis_section(const nlohmann::json &report) {
    if (!report.is_object() || !report.contains("diagnosis") || !report["diagnosis"].is_object()) return "";
    const auto &diagnosis = report["diagnosis"];
    std::string out = "<h2>自动诊断</h2>\n<table class=\"diagnosis\">\n<tr><th>步骤</th><th>各组及结论</th></tr>\n";
    if (diagnosis.contains("steps") && diagnosis["steps"].is_array())
        for (const auto &step : diagnosis["steps"]) {
            out += "<tr><td>" + step_name(step) + "</td><td>";
            // A named array, so that both branches of the conditionals below are const lvalues and
            // the references bind without copying; it has to outlive both.
            const auto none = nlohmann::json::array();
            const auto &groups = step.is_object() && step.contains("groups") && step["groups"].is_array() ? step["groups"] : none;
            const auto &verdicts =
                step.is_object() && step.contains("verdicts") && step["verdicts"].is_array() ? step["verdicts"] : none;
            // The groups set the count: with 3 groups and 2 verdicts the third gets a null
            // verdict, and surplus verdicts are ignored.
            for (std::size_t i = 0; i < groups.size(); ++i)
                out += group_chip(groups[i], i < verdicts.size() ? verdicts[i] : nlohmann::json());
            out += "</td></tr>\n";
        }
    // The heading and the list are written even when there are no conclusions, which leaves an
    // empty list.
    out += "</table>\n<h3>诊断结论</h3>\n<ul class=\"conclusions\">\n";
    if (diagnosis.contains("conclusions") && diagnosis["conclusions"].is_array())
        for (const auto &line : diagnosis["conclusions"]) out += "<li>" + html_text(line) + "</li>\n";
    return out + "</ul>\n";
}
