// The changes since an earlier report: the run's WARNINGs against its baseline, and --compare.
#include "run/report_changes.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "base/float_text.h"
#include "executor/run_context.h"
#include "log/logger.h"
#include "report/report_diff.h"
#include "report/report_diff_text.h"
#include "report/reported_facts.h"
#include "report/run_report.h"
#include "settings/outlier_drop.h"

namespace {

// The baseline and how its lines name it; nothing loaded while "path" is empty.
struct Baseline {
    // An empty path is the sign that no baseline was given; label is the stamp_of text that ends
    // up in the log lines.
    std::string path, label;
    nlohmann::json report;
};
// Filled by load_baseline and read by judge_against_baseline without a lock, so loading has to be
// finished before the judging starts.
Baseline loaded_baseline;

// Templates of the baseline's lines (each fact's line is the fact template with its name).
constexpr const char *kBaselineUnreadable = "基线报告{}无法读取：{}";
// Placeholders are filled by position and, through fmt::runtime, checked only when a line is
// formatted: a changed count or order here must be matched in judge_against_baseline, as a missing
// argument throws there.
constexpr const char *kFactChanged = "[{}] {} {} → {}（基线 {}）";
constexpr const char *kHostGone = "[{}] 在基线 {} 中，本次运行没有该节点";
constexpr const char *kHostAdded = "[{}] 不在基线 {} 中";
constexpr const char *kWriteRegressed = "[{}] {} {} 带宽 {} MB/s → {} MB/s，下降{}%（基线 {}）";
constexpr const char *kGroupRegressed = "[{}] vcoll_perf 测试组{} 总线带宽 {} GB/s → {} GB/s，下降{}%（基线 {}）";
constexpr const char *kP2PRegressed = "[{}] {} {} 带宽 {} GB/s → {} GB/s，下降{}%（基线 {}）";

// The report in the file, or the reason it is none.
nlohmann::json read_report(const std::string &path) {
    std::error_code ec;
    // With the error_code overload a failing file query gives false instead of throwing, so a
    // directory or a missing path ends as Report_Unreadable, the one type both callers catch.
    if (!std::filesystem::is_regular_file(path, ec)) throw Report_Unreadable("文件不存在");
    const auto text = read_file(path);
    if (!text) throw Report_Unreadable("无法读取文件");
    return parse_report(*text);
}

// "2026-12-01~10-00-00" of ".../report-2026-12-01~10-00-00.json"; for another name the
// report's start time, or the path.
std::string stamp_of(const std::string &path, const nlohmann::json &report) {
    const std::string stem = std::filesystem::path(path).stem().string();
    // 7 is the length of "report-": "report-a.b.json" has the stem "report-a.b" and gives "a.b".
    if (stem.starts_with("report-")) return stem.substr(7);
    const auto start = report.find("start_time");
    return start != report.end() && start->is_string() ? start->get<std::string>() : path;
}

}  // namespace

void load_baseline(Logger &logger, const std::string &path) {
    try {
        auto report = read_report(path);
        // Braced initializers are evaluated left to right, so stamp_of reads the report before it
        // is moved from; keep the report last.
        loaded_baseline = {path, stamp_of(path, report), std::move(report)};
    } catch (const Report_Unreadable &e) {
        logger.log(ERROR, fmt::format(fmt::runtime(kBaselineUnreadable), path, e.what()));
        throw Exit_Request(1);
    }
}

void judge_against_baseline(const Run_Context &run) {
    // Without a baseline the phase is not even begun, so the run report gets no entry for it from
    // here.
    if (loaded_baseline.path.empty()) return;
    run_report().begin_phase("基线对比");
    const double drop = configured_outlier_drop(run.logger, run.config_file);
    // The diff is complete before the first WARNING below is logged, so these lines cannot feed
    // into the comparison.
    const auto changes = diff_reports(loaded_baseline.report, report_so_far(run.hosts), drop);
    const std::string &label = loaded_baseline.label;
    const auto warn = [&run](std::string message) { run.logger.log(WARNING, message); };
    for (const auto &host : changes.hosts_gone) warn(fmt::format(fmt::runtime(kHostGone), host, label));
    for (const auto &host : changes.hosts_added) warn(fmt::format(fmt::runtime(kHostAdded), host, label));
    for (const auto &f : changes.facts)
        warn(fmt::format(fmt::runtime(kFactChanged), f.host, fact_label(f.key), f.old_value, f.new_value, label));
    for (const auto &d : changes.drops) {
        const auto old_figure = float_text(d.old_figure), new_figure = float_text(d.new_figure);
        // The unit is tested first, then the slot: a "MB/s" drop takes the write line even with an
        // empty slot; of the others, an empty slot means the group line, where the host fills both
        // the bracket and the group name.
        if (d.unit == "MB/s")
            warn(fmt::format(fmt::runtime(kWriteRegressed), d.host, d.test, d.slot, old_figure, new_figure,
                             drop_percent(d), label));
        else if (d.slot.empty())
            warn(fmt::format(fmt::runtime(kGroupRegressed), d.host, d.host, old_figure, new_figure, drop_percent(d), label));
        else
            warn(fmt::format(fmt::runtime(kP2PRegressed), d.host, d.test, d.slot, old_figure, new_figure,
                             drop_percent(d), label));
    }
    // Flips get no line above, so they are taken out of the total: a count of 7 with 2 flips is
    // logged as 5.
    run.logger.logf(INFO, "与基线{}相比共{}处变化", label, changes.count() - changes.flips.size());
}

// Stops at the first unreadable report, the old one being tried first, with status 1 and nothing
// on stdout.
int compare_reports(const std::string &old_path, const std::string &new_path) {
    nlohmann::json reports[2];
    const std::string *paths[] = {&old_path, &new_path};
    for (int i = 0; i < 2; ++i) {
        try {
            reports[i] = read_report(*paths[i]);
        } catch (const Report_Unreadable &e) {
            const std::string line = fmt::format("报告{}无法读取：{}\n", *paths[i], e.what());
            std::fputs(line.c_str(), stderr);
            return 1;
        }
    }
    // No run configuration is at hand here, so the default drop applies, and the result can differ
    // from a baseline judgement with a configured one.
    const std::string text = changes_text(diff_reports(reports[0], reports[1], DEFAULT_OUTLIER_DROP));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
