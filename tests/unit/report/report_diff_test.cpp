// The diff of two run reports: changed facts, dropped figures, flipped verdicts, hosts in one
// report only, and the texts that are no report to compare.
#include "report/report_diff.h"

#include <gtest/gtest.h>

#include "report/report_diff_text.h"
#include "report/run_report.h"
#include "report/test_figures.h"

namespace {

using nlohmann::json;

// A report of two hosts with one fact each, one write pair, one group and one P2P cell.
json report_of(double write_mb, double group_gb = 160, double cell_gb = 40, const std::string &firmware = "28.39.1002",
               json hosts = {"10.0.0.1", "10.0.0.2"}, const std::string &verdict = "PASS") {
    // nlohmann::json makes a braced list an object when each element is a pair starting with a
    // string, and an array otherwise, so the extra brace levels matter. The inventory, pairs and
    // cells keep naming the same hosts when another host list is passed, so such a call changes
    // "hosts" alone.
    return {{"schema", REPORT_SCHEMA},
            {"version", "1.0"},
            {"hosts", std::move(hosts)},
            {"inventory", {{"10.0.0.1", {{"nic_firmware", firmware}, {"gpu_count", "8"}}}, {"10.0.0.2", {{"gpu_count", "8"}}}}},
            {"pairs",
             {{{"test", "ping"}, {"source", "10.0.0.1"}, {"destination", "10.0.0.2"}},
              {{"test", "ib_write"}, {"source", "10.0.0.1"}, {"destination", "10.0.0.2"}, {"series", "mlx5_0-mlx5_0"},
               {"figure", write_mb}}}},
            {"collective", {{{"hosts", {"10.0.0.1", "10.0.0.2"}}, {"figure", group_gb}, {"diagnosis", false}}}},
            {"p2p", {{{"test", "p2p"}, {"host", "10.0.0.2"}, {"cells", {{{"source", "GPU0"}, {"destination", "GPU1"}, {"figure", cell_gb}}}}}}},
            {"verdicts", {{{"name", "ib_write测试"}, {"verdict", verdict}, {"phase", "ib_write测试"}}}}};
}

// One comparison and how many changes of each kind it must give. The zeros matter too: they show
// that one kind of change is not also counted as another.
struct Diff_Case {
    const char *what;
    json old_report, new_report;
    std::size_t facts, drops, flips, gone, added;
};

// With a share of 0.10, 20000 to 19000 is a 5% fall and passes, while 20000 to 14000 is 30% and
// counts. The group falls from 160 to 100 (37.5%) and the cell from 40 to 20 (50%), which gives
// that row its two drops.
TEST(ReportDiff, FindsWhatChangedAndNothingElse) {
    const Diff_Case cases[] = {
        {"same", report_of(20000), report_of(20000), 0, 0, 0, 0, 0},
        {"write down 30%", report_of(20000), report_of(14000), 0, 1, 0, 0, 0},
        {"write down 5%: within the share", report_of(20000), report_of(19000), 0, 0, 0, 0, 0},
        {"write up", report_of(20000), report_of(26000), 0, 0, 0, 0, 0},
        {"group and cell down", report_of(20000), report_of(20000, 100, 20), 0, 2, 0, 0, 0},
        {"firmware back", report_of(20000), report_of(20000, 160, 40, "28.36.1010"), 1, 0, 0, 0, 0},
        {"host gone and added", report_of(20000), report_of(20000, 160, 40, "28.39.1002", {"10.0.0.1", "10.0.0.3"}), 0, 0, 0, 1, 1},
        {"verdict flipped", report_of(20000), report_of(20000, 160, 40, "28.39.1002", {"10.0.0.1", "10.0.0.2"}, "FAIL"), 0, 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        const auto d = diff_reports(c.old_report, c.new_report, 0.10);
        EXPECT_EQ(d.facts.size(), c.facts) << c.what;
        EXPECT_EQ(d.drops.size(), c.drops) << c.what;
        EXPECT_EQ(d.flips.size(), c.flips) << c.what;
        EXPECT_EQ(d.hosts_gone.size(), c.gone) << c.what;
        EXPECT_EQ(d.hosts_added.size(), c.added) << c.what;
    }
}

// A fact the new report lacks (the pre-check was skipped) is not read, not changed.
TEST(ReportDiff, FactOnlyInOneReportIsNoChange) {
    auto now = report_of(20000);
    now["inventory"]["10.0.0.1"].erase("nic_firmware");
    EXPECT_EQ(diff_reports(report_of(20000), now, 0.10).count(), 0u);
}

TEST(ReportDiff, NamesTheChangeAndItsPlace) {
    auto now = report_of(14000, 160, 40, "28.36.1010", {"10.0.0.1", "10.0.0.2"}, "FAIL");
    const auto d = diff_reports(report_of(20000), now, 0.10);
    ASSERT_EQ(d.facts.size(), 1u);
    EXPECT_EQ(d.facts[0].host, "10.0.0.1");
    EXPECT_EQ(d.facts[0].key, "nic_firmware");
    EXPECT_EQ(d.facts[0].old_value, "28.39.1002");
    EXPECT_EQ(d.facts[0].new_value, "28.36.1010");
    ASSERT_EQ(d.drops.size(), 1u);
    EXPECT_EQ(d.drops[0].test, "ib_write");
    // A pair has two hosts; its drop is filed under the source, so the text below lists it in the
    // block of 10.0.0.1.
    EXPECT_EQ(d.drops[0].host, "10.0.0.1");
    EXPECT_EQ(d.drops[0].slot, "10.0.0.1 → 10.0.0.2 mlx5_0-mlx5_0");
    // (20000 - 14000) / 20000 = 0.30, given as a bare number without the percent sign.
    EXPECT_EQ(drop_percent(d.drops[0]), "30");
    // Host blocks come first, then the block for what belongs to no single host, here the flipped
    // verdict. The last line adds up the kinds: one fact, one drop and one flip make 3.
    EXPECT_EQ(changes_text(d),
              "[10.0.0.1]\n"
              "  网卡固件版本 28.39.1002 → 28.36.1010\n"
              "  ib_write 10.0.0.1 → 10.0.0.2 mlx5_0-mlx5_0 带宽 20000.0 MB/s → 14000.0 MB/s（下降30%）\n"
              "[整体]\n"
              "  ib_write测试 PASS → FAIL\n"
              "共3处变化\n");
}

// Hosts are shown in address order, not as text sorts them.
TEST(ReportDiff, GroupsByHostInAddressOrder) {
    Report_Changes c;
    c.hosts_added = {"10.0.0.10"};
    c.hosts_gone = {"10.0.0.9"};
    EXPECT_EQ(changes_text(c), "[10.0.0.9]\n  节点不在新报告中\n[10.0.0.10]\n  节点不在旧报告中\n共2处变化\n");
}

// Three refusals are told apart: text that does not parse, JSON without the marks of a report, and
// a report whose layout version is absent or different.
TEST(ReportDiff, RefusesWhatIsNoReportOfThisLayout) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "不是JSON文件"},
        {"{\"hosts\": [", "不是JSON文件"},
        {"[1, 2]", "不是巡检报告"},
        {"{\"name\": \"x\"}", "不是巡检报告"},
        {"{\"hosts\": [], \"version\": \"1\"}", "报告格式版本(无)与本程序的1不同"},
        {"{\"hosts\": [], \"version\": \"1\", \"schema\": 2}", "报告格式版本2与本程序的1不同"},
    };
    for (const auto &[text, reason] : cases) {
        try {
            parse_report(text);
            // Reached only if the text was accepted. ADD_FAILURE does not end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << text;
        } catch (const Report_Unreadable &e) {
            EXPECT_EQ(std::string(e.what()), reason) << text;
        }
    }
    EXPECT_NO_THROW(parse_report(report_of(1).dump()));
}

// A written report carries the layout version and every host's facts.
TEST(ReportDiff, WrittenReportCarriesWhatTheDiffReads) {
    Report_Input input;
    input.inventory = {{"10.0.0.1", {{"vbios", "96.00"}}}};
    Test_Figures figures;
    Pair_Figure pair;
    pair.test = "ib_write";
    pair.figure = 1;
    figures.add_pair(pair);
    // The figures enter the input as JSON, so this call has to follow the last add_pair; a figure
    // added later would be missing from the report.
    input.figures = figures.to_json();
    const auto report = build_run_report(input, {});
    EXPECT_EQ(report["schema"], REPORT_SCHEMA);
    EXPECT_EQ(report["inventory"]["10.0.0.1"]["vbios"], "96.00");
    EXPECT_NO_THROW(parse_report(report.dump()));
}

}  // namespace
