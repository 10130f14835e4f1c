/*
 * Checks the report of a run, from its single texts up to the files on disk. The build tests hand
 * a Report_Input and a list of log events straight to build_run_report and compare parts of the
 * JSON. The file tests log through a real logger between start() and finish() of a Run_Report, or
 * let clear_test_env_exit end the run, which throws an Exit_Request with the status. Time texts
 * depend on the process's time zone, so tests that compare them pin TZ first. Settings changed in
 * global_var outlive a test, so the tests that change them put them back.
 */
#include "report/run_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "base/csv.h"
#include "base/exit_request.h"
#include "base/file_io.h"
#include "global_var.h"
#include "run/remote_env.h"
#include "log/log_dir.h"
#include "report/address_owners.h"
#include "report/test_figures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sets an environment variable for one test and puts the old value back.
class Env_Override {
  public:
    Env_Override(const char *name, const char *value) : name_(name) {
        // The old value is copied before setenv, because the pointer getenv returned may no longer
        // be valid afterwards. tzset makes the C library take up a new TZ at once; for other
        // variables it changes nothing.
        if (const char *old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    // An empty optional means the variable was not set, so it is removed again. A variable that
    // was set but empty is put back as empty, which a plain string could not tell apart.
    ~Env_Override() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
        ::tzset();
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *name_;
    std::optional<std::string> old_;
};

// 2025-10-31 06:05:09 UTC
constexpr long long kWhen = 1761890709;

json read_json(const fs::path &path) {
    // A file that cannot be read gives JSON null instead of a parse error on empty text. A file
    // that is there but holds no valid JSON still throws.
    return json::parse(read_file(path.string()).value_or("null"));
}

}  // namespace

TEST(RunReportTexts, TimesAndPath) {
    {
        // POSIX TZ strings count hours west of Greenwich, so "UTC-8" lies east and prints as
        // +08:00: 06:05:09 plus 8 hours is 14:05:09. The inner braces put TZ back before the next
        // zone is set.
        Env_Override tz("TZ", "UTC-8");
        EXPECT_EQ(iso8601_local(kWhen), "2025-10-31T14:05:09+08:00");
    }
    {
        // West of Greenwich with a half hour: 06:05:09 less 3:30 is 02:35:09. This covers the sign
        // and the minutes of the offset.
        Env_Override tz("TZ", "UTC+3:30");
        EXPECT_EQ(iso8601_local(kWhen), "2025-10-31T02:35:09-03:30");
    }
    {
        Env_Override tz("TZ", "UTC");
        EXPECT_EQ(iso8601_local(kWhen), "2025-10-31T06:05:09+00:00");
    }

    // The directory and the time stamp stay as they are, so a report can be matched with the
    // failed-items table of the same run.
    EXPECT_EQ(report_path_for("/home/u/inspector_logs/FailedItems-2025-10-31~14-05-09.csv"),
              "/home/u/inspector_logs/report-2025-10-31~14-05-09.json");
}

TEST(RunReportBuild, VerdictsAndItemsInLoggedOrder) {
    Env_Override tz("TZ", "UTC-8");
    Report_Input input;
    input.options = {{"remote", true}, {"test_list", {"ping"}}};
    input.hosts = {"10.0.0.1", "10.0.0.2"};
    input.host_names = {{"10.0.0.2", "gpu002"}};
    input.cluster_type = "roce";
    input.version = "202510.0.05";
    input.start_time = kWhen;
    input.end_time = kWhen + 75;
    input.exit_status = 0;
    // A phase has no end of its own: it lasts until the next one starts, and the last until
    // end_time. The starts at +1, +2 and +5 and the end at +75 give 1, 3 and 70 seconds.
    input.phases = {{"自动识别IB网络类型和可用计算网卡", 1, kWhen + 1}, {"基础环境检查", 2, kWhen + 2},
                    {"vcoll_perf测试", 5, kWhen + 5}};
    input.differing = {{"网卡固件版本", "compare.nic_firmware", false,
                        group_by_value({{"10.0.0.1", "28.39.1002"}, {"10.0.0.2", "28.36.1010"}, {"10.0.0.3", "28.39.1002"}})},
                       {"主机名", "compare.hostname", true, group_by_value({{"10.0.0.1", "n1"}, {"10.0.0.2", "n1"}})}};
    // One event for each route through the builder. The ping line becomes a pair, and the phase
    // summaries become verdicts only. The last line is both a verdict and an item. The dmesg
    // summary and the single host's p2p line show up in none of the lists.
    const std::vector<Log_Event> events = {
        {INFO, "10.0.0.1到10.0.0.2ping测试失败 [FAIL]", kWhen},
        {INFO, "识别IB网络类型和可用计算网卡所有节点成功 [PASS]", kWhen + 1},
        {ERROR, "[10.0.0.2] 服务器配置异常： IOMMU 未关闭", kWhen + 2},
        {ERROR, "基础环境检查有节点失败 [FAIL]", kWhen + 3},  // a verdict, never a table row
        {WARNING, "有节点dmesg有错误，请检查日志！", kWhen + 4},
        {INFO, "[10.0.0.1] p2p 测试: 正常 [PASS]", kWhen + 5},
        {WARNING, "line one,\r\n\"two\"", kWhen + 6},
        {ERROR, "vcoll_perf带宽值(10.5GB/s)小于设定下限(20.0GB/s)！更多信息请查看/x/vcoll_perf [FAIL]", kWhen + 7},
    };
    const json report = build_run_report(input, events);

    EXPECT_EQ(report["version"], "202510.0.05");
    EXPECT_EQ(report["start_time"], "2025-10-31T14:05:09+08:00");
    EXPECT_EQ(report["end_time"], "2025-10-31T14:06:24+08:00");
    EXPECT_EQ(report["exit_status"], 0);
    EXPECT_EQ(report["options"], input.options);
    EXPECT_EQ(report["hosts"], json({"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(report["host_names"], json::parse(R"({"10.0.0.2": "gpu002"})"));
    EXPECT_EQ(report["cluster_type"], "roce");
    // Each verdict and item with the phase it was logged in (none before the first one began).
    EXPECT_EQ(report["phases"], json::parse(R"([
                {"name": "自动识别IB网络类型和可用计算网卡", "start_time": "2025-10-31T14:05:10+08:00", "seconds": 1, "per_host": true},
                {"name": "基础环境检查", "start_time": "2025-10-31T14:05:11+08:00", "seconds": 3, "per_host": true},
                {"name": "vcoll_perf测试", "start_time": "2025-10-31T14:05:14+08:00", "seconds": 70, "per_host": true}])"));
    // The name is the message without its closing [PASS] or [FAIL]. The phase follows from the
    // time: the event at +3 falls between the starts at +2 and +5, so it belongs to the second
    // phase.
    EXPECT_EQ(report["verdicts"], json::parse(R"([
                {"name": "识别IB网络类型和可用计算网卡所有节点成功", "verdict": "PASS", "time": "2025-10-31T14:05:10+08:00",
                 "phase": "自动识别IB网络类型和可用计算网卡"},
                {"name": "基础环境检查有节点失败", "verdict": "FAIL", "time": "2025-10-31T14:05:12+08:00",
                 "phase": "基础环境检查"},
                {"name": "vcoll_perf带宽值(10.5GB/s)小于设定下限(20.0GB/s)！更多信息请查看/x/vcoll_perf",
                 "verdict": "FAIL", "time": "2025-10-31T14:05:16+08:00", "phase": "vcoll_perf测试"}])"));
    // Items keep the whole message, the [FAIL] mark included, but "\r\n" is reduced to "\n" so
    // that the text equals the cleaned table. Without an address in the message the host is null,
    // and a text that matches no known check gets the id "other".
    EXPECT_EQ(report["items"], json::parse(R"([
                {"level": "ERROR", "host": "10.0.0.2", "check_id": "precheck.iommu_on",
                 "message": "[10.0.0.2] 服务器配置异常： IOMMU 未关闭", "time": "2025-10-31T14:05:11+08:00",
                 "phase": "基础环境检查"},
                {"level": "WARNING", "host": null, "check_id": "other",
                 "message": "line one,\n\"two\"", "time": "2025-10-31T14:05:15+08:00", "phase": "vcoll_perf测试"},
                {"level": "ERROR", "host": null, "check_id": "vcoll.bandwidth_low",
                 "message": "vcoll_perf带宽值(10.5GB/s)小于设定下限(20.0GB/s)！更多信息请查看/x/vcoll_perf [FAIL]",
                 "time": "2025-10-31T14:05:16+08:00", "phase": "vcoll_perf测试"}])"));

    // The pair was logged at INFO level and before the first phase, and it is still picked up.
    EXPECT_EQ(report["pairs"], json::parse(R"([{"test": "ping", "source": "10.0.0.1", "destination": "10.0.0.2",
                "verdict": "FAIL", "detail": "", "figure": null, "limit": null}])"));
    // Every host of every value; a majority only where values should be equal and one value leads.
    EXPECT_EQ(report["odd_one_out"], json::parse(R"([
                {"item": "网卡固件版本", "check_id": "compare.nic_firmware", "must_be_unique": false,
                 "majority": "28.39.1002", "groups": [{"value": "28.39.1002", "hosts": ["10.0.0.1", "10.0.0.3"]},
                                                      {"value": "28.36.1010", "hosts": ["10.0.0.2"]}]},
                {"item": "主机名", "check_id": "compare.hostname", "must_be_unique": true, "majority": null,
                 "groups": [{"value": "n1", "hosts": ["10.0.0.1", "10.0.0.2"]}]}])"));

    // What is unknown is null, while lists and maps are there but empty, so a reader can loop over
    // them without asking first. The JSON is const here, and reading a key that does not exist
    // from a const object is not allowed, so each of these keys has to be written.
    Report_Input bare;  // nothing discovered, no status
    const json empty = build_run_report(bare, {});
    EXPECT_TRUE(empty["diagnosis"].is_null());
    EXPECT_EQ(empty["collective"], json::array());
    EXPECT_TRUE(empty["cluster_type"].is_null());
    EXPECT_TRUE(empty["exit_status"].is_null());
    EXPECT_EQ(empty["host_names"], json::object());
    EXPECT_EQ(empty["items"], json::array());
    EXPECT_EQ(empty["verdicts"], json::array());
}

// The tests' figures: measured pairs after the logged ping pairs, collective launches, P2P
// matrices and the diagnosis, as the report's JSON carries them.
TEST(RunReportBuild, FiguresOfTheTests) {
    Test_Figures figures;
    EXPECT_TRUE(figures.to_json()["diagnosis"].is_null());  // no diagnosis ran
    Pair_Figure pair;
    pair.test = "gdr_send_bw";
    pair.source = "10.0.0.2";
    pair.destination = "10.0.0.1";
    pair.detail = "mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) GPU0";
    pair.figure = 23423.27;
    pair.limit = 12288;
    pair.passed = true;
    figures.add_pair(pair);
    // nullopt stands for a launch without a lower limit and comes out as null, not as 0.
    figures.add_group({{"10.0.0.1", "10.0.0.2"}, 163.09, std::nullopt, true, "", true});
    P2P_Matrix matrix{"p2p_s", "10.0.0.1,10.0.0.2", false, {}};
    // 48.63 lies above the limit of 40.0, yet the cell fails because of its data error. The report
    // takes the verdict from the flags it is given and does not work it out again from the figure
    // and the limit.
    matrix.cells.push_back({"GPU0", "GPU8", 48.63, "48.63", "40.0", "", false, true});
    figures.add_p2p(matrix);
    figures.add_diagnosis_step({"vcoll_perf", 1, {{"10.0.0.1", "10.0.0.2"}}, {false}});
    // Round 0 means a stage without rounds and becomes null. The verdicts stand in the same order
    // as the groups, and a group without a result gets null, so the two lists keep the same
    // length.
    figures.add_diagnosis_step({"ib_write", 0, {{"10.0.0.1"}, {"10.0.0.2"}}, {true, std::nullopt}});
    figures.add_diagnosis_conclusion("节点10.0.0.2故障");

    Report_Input input;
    input.figures = figures.to_json();
    const json report = build_run_report(input, {{INFO, "10.0.0.1到10.0.0.2ping测试通过 [PASS]", kWhen}});
    // The pair read from the log has no "series" key, the measured one has it even when empty; a
    // reader has to cope with both.
    EXPECT_EQ(report["pairs"], json::parse(R"([
        {"test": "ping", "source": "10.0.0.1", "destination": "10.0.0.2", "verdict": "PASS", "detail": "",
         "figure": null, "limit": null},
        {"test": "gdr_send_bw", "source": "10.0.0.2", "destination": "10.0.0.1", "verdict": "PASS",
         "detail": "mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) GPU0", "series": "", "figure": 23423.27,
         "limit": 12288.0}])"));
    EXPECT_EQ(report["collective"], json::parse(R"([{"hosts": ["10.0.0.1", "10.0.0.2"], "figure": 163.09,
        "limit": null, "verdict": "PASS", "message": "", "diagnosis": true}])"));
    EXPECT_EQ(report["p2p"], json::parse(R"([{"test": "p2p_s", "host": "10.0.0.1,10.0.0.2", "verdict": "FAIL",
        "cells": [{"source": "GPU0", "destination": "GPU8", "figure": 48.63, "figure_text": "48.63", "limit": "40.0",
                   "label": "", "verdict": "FAIL", "data_error": true}]}])"));
    EXPECT_EQ(report["diagnosis"], json::parse(R"({"steps": [
        {"stage": "vcoll_perf", "round": 1, "groups": [["10.0.0.1", "10.0.0.2"]], "verdicts": ["FAIL"]},
        {"stage": "ib_write", "round": null, "groups": [["10.0.0.1"], ["10.0.0.2"]], "verdicts": ["PASS", null]}],
        "conclusions": ["节点10.0.0.2故障"]})"));
}

// The outliers a judge finds among the figures added since a mark: their figures are marked and
// the report lists them.
TEST(RunReportBuild, OutliersOfATest) {
    Test_Figures figures;
    Pair_Figure pair;
    pair.test = "gdr_send_bw";
    figures.add_pair(pair);
    // The mark must be taken after the earlier test's figures and before the new ones, as it alone
    // separates them.
    const Figure_Marks since = figures.marks();
    pair.test = "ib_write";
    figures.add_pair(pair);
    figures.add_pair(pair);
    // Places count from the mark, not from the first figure. Index 1 of the two new pairs is the
    // third pair of the report, hence false, false, true below.
    figures.judge_since(since, [](auto pairs, auto groups, auto matrices) {
        EXPECT_EQ(pairs.size(), 2u);  // the earlier test's pair is not this test's
        EXPECT_TRUE(groups.empty() && matrices.empty());
        Outlier_Places places;
        places.pairs = {1};
        return std::pair(places, std::vector<Outlier_Figure>{{"ib_write", "10.0.0.2", "mlx5_0 → mlx5_0", 2, 4, 0.5}});
    });
    Report_Input input;
    input.figures = figures.to_json();
    const json report = build_run_report(input, {});
    EXPECT_EQ(report["outliers"], json::parse(R"([{"test": "ib_write", "host": "10.0.0.2", "slot": "mlx5_0 → mlx5_0",
        "figure": 2.0, "median": 4.0, "share": 0.5}])"));
    std::vector<bool> marked;
    // A pair without the "outlier" key reads as not marked.
    for (const auto &p : report["pairs"]) marked.push_back(p.value("outlier", false));
    EXPECT_EQ(marked, (std::vector<bool>{false, false, true}));
}

// An item naming a compute address belongs to the host that owns it; the message keeps it.
TEST(RunReportBuild, ItemsBelongToTheHostOwningTheirAddress) {
    Address_Owners owners;
    // The empty address checks that a blank entry claims nothing: the message without an address
    // must still end up with no host.
    owners.add("10.0.0.2", {"198.19.2.1", "198.19.2.2", ""});
    Report_Input input;
    input.hosts = {"10.0.0.1", "10.0.0.2"};
    input.address_owners = owners.snapshot();
    const struct {
        const char *message;
        json host;
    } cases[] = {
        {"[10.0.0.1] RDMA网卡异常", "10.0.0.1"},           // a host of the list
        {"198.19.2.2到198.19.1.1ping测试失败", "10.0.0.2"},  // the first address named decides
        {"[198.19.9.9] 未知地址", "198.19.9.9"},           // no owner: as named
        {"没有地址", nullptr},
    };
    std::vector<Log_Event> events;
    for (const auto &c : cases) events.push_back({ERROR, c.message, kWhen});
    const json report = build_run_report(input, events);
    // The loop below pairs items with cases by position, so a dropped or additional item has to
    // end the test here.
    ASSERT_EQ(report["items"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(report["items"][i]["host"], cases[i].host) << cases[i].message;
        EXPECT_EQ(report["items"][i]["message"], cases[i].message);
    }
}

TEST(RunReportFigures, NumbersAsProgramsWriteThem) {
    EXPECT_EQ(figure_of("52.31"), 52.31);
    EXPECT_EQ(figure_of("+40"), 40.0);
    // The whole text must be one finite number. strtod alone would accept "nan" and "inf" and read
    // 12 from "12 MB". The answer is nullopt and not 0, so a missing figure cannot pass for a
    // measured zero.
    for (const char *text : {"", "n/a", "nan", "inf", "12 MB", "1e"}) EXPECT_EQ(figure_of(text), std::nullopt) << text;
}

// The report of a run holds exactly the failed-items table's rows, as the table reads once the
// run has removed its carriage returns; it is written once, privately, and never half.
TEST(RunReportFile, WrittenOnceWithTheTableRows) {
    TempLog log;
    const fs::path table = log.dir / "failed.csv";
    const fs::path path = log.dir / "report-1.json";
    // This row reaches the table and the logger's events but not the report, which takes only what
    // is logged after start().
    log.logger.log(WARNING, "before the run's table was named");
    global_var.set_cluster_type("ib");

    Run_Report report;
    EXPECT_FALSE(report.finish(0));  // not started: nothing to write
    report.start(log.logger, path.string(), json{{"debug", false}}, kWhen);
    report.set_hosts({"10.0.0.1"});
    log.logger.log(ERROR, "[10.0.0.1] 服务器配置异常： SMMU 未关闭");
    log.logger.log(ERROR, "基础环境检查有节点失败 [FAIL]");
    log.logger.log(INFO, "ping 测试: 正常 [PASS]");
    log.logger.log(WARNING, "comma, \"quote\"\r\nand lines");
    log.logger.log(CRITICAL, "写入/x失败");
    log.logger.log(INFO, "[10.0.0.1] p2p 测试: 正常 [PASS]");  // one host's line: not kept
    log.logger.log(INFO, "info");
    log.logger.log(INFO, "10.0.0.1到10.0.0.2ping测试失败 [FAIL]");  // a pair's result: kept for the heat map
    // Nine lines were logged; the single host's p2p line and the plain "info" are not kept. The
    // warning from before start() is among the seven.
    EXPECT_EQ(log.logger.events().size(), 7u);
    ASSERT_TRUE(report.finish(1));
    // The cluster type is cleared only after finish(), as the report is expected to carry "ib".
    global_var.set_cluster_type("");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The HTML page beside it, from the same report, just as private.
    const fs::path html = log.dir / "report-1.html";
    ASSERT_EQ(::stat(html.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(html.string()).value_or("").find("服务器配置异常： SMMU 未关闭"), std::string::npos);
    for (const auto &entry : fs::directory_iterator(log.dir))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    const json written = read_json(path);
    EXPECT_EQ(written["hosts"], json({"10.0.0.1"}));
    EXPECT_EQ(written["cluster_type"], "ib");
    EXPECT_EQ(written["exit_status"], 1);
    EXPECT_EQ(written["verdicts"].size(), 2u);
    EXPECT_EQ(written["pairs"].size(), 1u);

    // The table still has the "\r" of the quoted message, which the items have lost. Without this
    // step the comparison of the messages below would fail.
    remove_caret_m(table.string());
    const auto rows = csv_parse(read_file(table.string()).value_or(""));
    ASSERT_EQ(rows.size(), 5u);  // header, the row before the start, the three of the run
    // Two rows have no item, the header and the warning from before start(), so item i stands in
    // row i + 2: 5 rows less 2 are the 3 items.
    ASSERT_EQ(written["items"].size(), rows.size() - 2);
    for (std::size_t i = 0; i < written["items"].size(); ++i) {
        EXPECT_EQ(written["items"][i]["level"], rows[i + 2][0]);
        EXPECT_EQ(written["items"][i]["message"], rows[i + 2][1]);
    }

    // Neither the later error nor the other status may change the file: a second finish() returns
    // false and leaves its bytes as they are.
    const std::string before = read_file(path.string()).value_or("");
    log.logger.log(ERROR, "after the end");
    EXPECT_FALSE(report.finish(0));
    EXPECT_EQ(read_file(path.string()), before);

    Run_Report nowhere;
    // The directory does not exist, so the write fails. finish() reports that by returning false
    // and logging a warning, without throwing.
    nowhere.start(log.logger, (log.dir / "missing" / "report.json").string(), json::object(), kWhen);
    EXPECT_FALSE(nowhere.finish(0));
    EXPECT_TRUE(log.has("WARNING", "写入" + (log.dir / "missing" / "report.json").string() + "失败"));
}

// The end of a run writes the report after the environment blocks are removed, so a host that
// could not be cleaned is in it; the account's password never is.
TEST(RunReportFile, EndOfRunWithoutThePassword) {
    const std::string password = "Pw-of-the-run-7391";
    TempLog log;
    Env_Override home("HOME", log.dir.c_str());  // the log clean-up stays in the scratch directory
    auto world = std::make_shared<ScriptedWorld>();
    world->fail_login("10.0.0.2", "password refused");
    ScopedSessionFactory use(world);
    const fs::path path = log.dir / "report-end.json";
    // The shared report object is used here because clear_test_env_exit finishes that one itself.
    run_report().start(log.logger, path.string(), json{{"remote", true}}, kWhen);

    // Stays empty if no Exit_Request is thrown, so a plain return is not mistaken for status 0.
    std::optional<int> status;
    try {
        clear_test_env_exit(Run_Context{log.logger, "alice", password, {"10.0.0.1", "10.0.0.2"}, log.dir.string(), ""});
    } catch (const Exit_Request &request) {
        status = request.status();
    }
    EXPECT_EQ(status, 1);
    // The refused login on one host does not keep the other from being tried.
    EXPECT_EQ(world->logins().size(), 2u);
    // The raw text is kept next to the parsed JSON, so the search for the password covers the
    // whole file and not just chosen fields.
    const std::string text = read_file(path.string()).value_or("");
    const json written = json::parse(text);
    EXPECT_EQ(written["exit_status"], 1);
    ASSERT_EQ(written["items"].size(), 1u);
    EXPECT_EQ(written["items"][0]["check_id"], "env.clear_failed");
    EXPECT_EQ(written["items"][0]["host"], "10.0.0.2");
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_FALSE(run_report().finish(0));  // the driver's own end does not write it again
}

// The status of the normal end: 1 for a host left with its block, 3 with --strict for a run that
// recorded an ERROR, any earlier status as it was.
TEST(RunEndStatus, StrictTurnsARecordedErrorIntoThree) {
    struct Case {
        int requested;
        bool all_cleaned, strict, error_recorded;
        int status;
    };
    // A host that was not cleaned outranks --strict: with both, the status is 1 and not 3. Status
    // 3 needs a requested 0, all hosts cleaned, --strict and a recorded ERROR together.
    const Case cases[] = {
        {0, true, false, true, 0},  {0, true, true, false, 0},  {0, true, true, true, 3},
        {0, false, true, true, 1},  {0, false, false, false, 1}, {1, true, true, true, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run_end_status(c.requested, c.all_cleaned, c.strict, c.error_recorded), c.status)
            << c.requested << c.all_cleaned << c.strict << c.error_recorded;
}

// With --strict the end of a run with an ERROR row ends with 3, and both the JSON and the JUnit
// report carry it; a run with only warnings still ends with 0.
TEST(RunReportFile, StrictEndOfRunCarriesItsStatus) {
    TempLog log;
    Env_Override home("HOME", log.dir.c_str());
    auto world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use(world);
    global_var.strict = true;
    // Runs one whole start-to-exit cycle on the shared report, which can be started again after it
    // has finished. Both runs log the same texts, so only the level of the host's row can account
    // for the different status. A return of -1 means that no Exit_Request was thrown.
    auto end_with = [&](const fs::path &path, int level) {
        run_report().start(log.logger, path.string(), json::object(), kWhen);
        log.logger.log(level, "[10.0.0.1] 服务器配置异常： IOMMU 未关闭");
        log.logger.log(ERROR, "基础环境检查有节点失败 [FAIL]");  // a phase summary: never a row
        try {
            clear_test_env_exit(Run_Context{log.logger, "alice", "pw", {"10.0.0.1"}, log.dir.string(), ""});
        } catch (const Exit_Request &request) {
            return request.status();
        }
        return -1;
    };
    EXPECT_EQ(end_with(log.dir / "report-warning.json", WARNING), 0);
    EXPECT_EQ(read_json(log.dir / "report-warning.json")["exit_status"], 0);
    EXPECT_EQ(end_with(log.dir / "report-error.json", ERROR), 3);
    // Reset once both runs have ended, or later tests in this process would run as if with
    // --strict.
    global_var.strict = false;
    EXPECT_EQ(read_json(log.dir / "report-error.json")["exit_status"], 3);
    const std::string junit = read_file((log.dir / "report-error.xml").string()).value_or("");
    EXPECT_NE(junit.find("<property name=\"exit_status\" value=\"3\"/>"), std::string::npos) << junit;
    // The clean-up at the end of the run is a phase too, so it gets its own suite.
    EXPECT_NE(junit.find("<testsuite name=\"删除远程环境变量\""), std::string::npos) << junit;
    struct stat info {};
    ASSERT_EQ(::stat((log.dir / "report-error.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
