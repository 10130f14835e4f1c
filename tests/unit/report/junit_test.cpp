#include "report/junit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "../support/temp_log.h"
#include "../support/test_data.h"
#include "base/file_io.h"
#include "platform/process.h"
#include "report/run_report.h"

using nlohmann::json;

namespace {

// 2025-10-31 06:05:09 UTC, read in UTC+8.
constexpr long long kStart = 1761890709;

class Tz_Plus_Eight {
  public:
    Tz_Plus_Eight() {
        if (const char *old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", "UTC-8", 1);
        ::tzset();
    }
    ~Tz_Plus_Eight() {
        if (old_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

  private:
    std::string old_;
};

// A run of three hosts, the third left out: a start-up warning, a passed reachability phase, a
// pre-check with an error, a warning and an odd text, and a ping test with two failed pairs of
// one host.
json three_host_report() {
    Report_Input input;
    input.hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    input.version = "202510.0.05";
    input.cluster_type = "roce";
    input.start_time = kStart;
    input.end_time = kStart + 20;
    input.exit_status = 3;
    input.not_checked = {{"10.0.0.3", "连接超时或失败"}};
    input.phases = {{START_PHASE, 0, kStart, false},
                    {"工具运行环境检查", 1, kStart + 2},
                    {"基础环境检查", 2, kStart + 5},
                    {"ping测试", 6, kStart + 9}};
    const std::vector<Log_Event> events = {
        {WARNING, "使用sudo权限，需要额外配置root账户的免密和环境变量，不然会导致运行失败", kStart},
        {INFO, "工具运行环境检查所有节点成功 [PASS]", kStart + 3},
        {ERROR, "[10.0.0.2] 服务器配置异常： IOMMU 未关闭", kStart + 6},
        {WARNING, "[10.0.0.1] 设置远程环境变量耗时较长[6.2秒]，请检查原因！", kStart + 6},
        {WARNING, "[10.0.0.1] a & b <\"c\">\n'next'", kStart + 7},
        {ERROR, "基础环境检查有节点失败 [FAIL]", kStart + 8},
        {ERROR, "10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！", kStart + 10},
        {ERROR, "10.0.0.1到10.0.0.3的ping测试失败，请检查防火墙或网络链路！", kStart + 11},
    };
    return build_run_report(input, events);
}

}  // namespace

TEST(JunitEscape, EveryTextBecomesWellFormedXml) {
    struct Case {
        std::string text;
        std::string in_text;
        std::string in_attribute;
    };
    const Case cases[] = {
        {"a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        {"]]>", "]]&gt;", "]]&gt;"},
        {"one\ntwo\tthree\r", "one\ntwo\tthree&#13;", "one&#10;two&#9;three&#13;"},
        {"节点 ok \xF0\x9F\x98\x80", "节点 ok \xF0\x9F\x98\x80", "节点 ok \xF0\x9F\x98\x80"},  // 4-byte UTF-8 kept
        // Control characters of node output (a colour escape, NUL, DEL is allowed) and U+FFFE.
        {std::string("\x1b[31mred\x1b[0m\0!\x7f", 15), "\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m\xEF\xBF\xBD!\x7f",
         "\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m\xEF\xBF\xBD!\x7f"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        // Invalid UTF-8: a stray byte, a cut sequence at the end, an overlong '/', a surrogate.
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
        {"x\xE4\xB8", "x\xEF\xBF\xBD\xEF\xBF\xBD", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xml_escape(c.text), c.in_text) << c.text;
        EXPECT_EQ(xml_escape(c.text, Xml_Place::attribute), c.in_attribute) << c.text;
    }
}

// Suites by phase in order; one case per check id and host, with every message of it; a passed
// case for each checked host without an item; the left-out host skipped in the first suite.
TEST(JunitReport, SuitesCasesAndCountsOfARun) {
    Tz_Plus_Eight tz;
    const json report = three_host_report();
    EXPECT_EQ(report["items"][0]["phase"], START_PHASE);
    EXPECT_EQ(report["items"][1]["phase"], "基础环境检查");
    EXPECT_EQ(report["items"][4]["phase"], "ping测试");
    EXPECT_EQ(report["verdicts"][1]["phase"], "基础环境检查");
    EXPECT_EQ(report["phases"][3], json::parse(R"({"name": "ping测试", "start_time": "2025-10-31T14:05:18+08:00",
                                                     "seconds": 11, "per_host": true})"));

    EXPECT_EQ(render_report_junit(report), R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="qk-vorn" tests="9" failures="2" errors="0" time="20">
  <testsuite name="启动检查" id="0" tests="2" failures="0" errors="0" skipped="1" time="2" timestamp="2025-10-31T14:05:09">
    <properties>
      <property name="version" value="202510.0.05"/>
      <property name="start_time" value="2025-10-31T14:05:09+08:00"/>
      <property name="end_time" value="2025-10-31T14:05:29+08:00"/>
      <property name="exit_status" value="3"/>
      <property name="cluster_type" value="roce"/>
    </properties>
    <testcase classname="run" name="run.sudo_not_root">
      <system-out>WARNING 2025-10-31T14:05:09+08:00 使用sudo权限，需要额外配置root账户的免密和环境变量，不然会导致运行失败</system-out>
    </testcase>
    <testcase classname="10.0.0.3" name="not_checked">
      <skipped message="连接超时或失败"/>
    </testcase>
  </testsuite>
  <testsuite name="工具运行环境检查" id="1" tests="2" failures="0" errors="0" skipped="0" time="3" timestamp="2025-10-31T14:05:11">
    <properties>
      <property name="verdict" value="工具运行环境检查所有节点成功 [PASS]"/>
    </properties>
    <testcase classname="10.0.0.1" name="工具运行环境检查"/>
    <testcase classname="10.0.0.2" name="工具运行环境检查"/>
  </testsuite>
  <testsuite name="基础环境检查" id="2" tests="3" failures="1" errors="0" skipped="0" time="4" timestamp="2025-10-31T14:05:14">
    <properties>
      <property name="verdict" value="基础环境检查有节点失败 [FAIL]"/>
    </properties>
    <testcase classname="10.0.0.2" name="precheck.iommu_on">
      <failure message="[10.0.0.2] 服务器配置异常： IOMMU 未关闭" type="ERROR">ERROR 2025-10-31T14:05:15+08:00 [10.0.0.2] 服务器配置异常： IOMMU 未关闭</failure>
    </testcase>
    <testcase classname="10.0.0.1" name="env.set_slow">
      <system-out>WARNING 2025-10-31T14:05:15+08:00 [10.0.0.1] 设置远程环境变量耗时较长[6.2秒]，请检查原因！</system-out>
    </testcase>
    <testcase classname="10.0.0.1" name="other">
      <system-out>WARNING 2025-10-31T14:05:16+08:00 [10.0.0.1] a &amp; b &lt;"c"&gt;
'next'</system-out>
    </testcase>
  </testsuite>
  <testsuite name="ping测试" id="3" tests="2" failures="1" errors="0" skipped="0" time="11" timestamp="2025-10-31T14:05:18">
    <testcase classname="10.0.0.1" name="ping.pair_failed">
      <failure message="10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！&#10;10.0.0.1到10.0.0.3的ping测试失败，请检查防火墙或网络链路！" type="ERROR">ERROR 2025-10-31T14:05:19+08:00 10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！
ERROR 2025-10-31T14:05:20+08:00 10.0.0.1到10.0.0.3的ping测试失败，请检查防火墙或网络链路！</failure>
    </testcase>
    <testcase classname="10.0.0.2" name="ping测试"/>
  </testsuite>
</testsuites>
)");
}

// A test run twice gets two suites, the second numbered, each with what was logged in it; a
// report without phases
// (or a fatal end right at the start) still has one suite, and a host-less item is a "run" case.
TEST(JunitReport, RepeatedPhasesAndReportsWithoutPhases) {
    Report_Input input;
    input.hosts = {"10.0.0.1"};
    input.phases = {{"ping测试", 0, kStart}, {"ping测试", 1, kStart + 1}};
    const json twice = build_run_report(
        input, {{ERROR, "10.0.0.1到10.0.0.2的ping测试失败，请检查防火墙或网络链路！", kStart},
                {WARNING, "[10.0.0.1] 设置远程环境变量耗时较长[6.2秒]，请检查原因！", kStart + 1}});
    EXPECT_EQ(twice["items"][1]["phase"], "ping测试 (2)");
    const std::string xml = render_report_junit(twice);
    const auto second = xml.find("<testsuite name=\"ping测试 (2)\" id=\"1\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(xml.find("ping.pair_failed"), second);
    EXPECT_GT(xml.find("env.set_slow"), second);
    EXPECT_EQ(xml.find("classname=\"10.0.0.1\" name=\"ping测试"), std::string::npos);  // no passed case beside items

    const std::string bare = render_report_junit(
        json{{"hosts", json::array()}, {"items", {{{"level", "CRITICAL"}, {"host", nullptr}, {"check_id", "config.file_missing"},
                                                   {"message", "配置文件/x不存在，请指定，详情查看help"}, {"time", "t"}}}}});
    EXPECT_NE(bare.find("<testsuite name=\"qk-vorn\" id=\"0\" tests=\"1\" failures=\"1\""), std::string::npos) << bare;
    EXPECT_NE(bare.find("<testcase classname=\"run\" name=\"config.file_missing\">"), std::string::npos) << bare;
    EXPECT_NE(bare.find("type=\"CRITICAL\""), std::string::npos) << bare;
}

// Whatever the nodes printed, the document passes the JUnit schema that CI servers read.
TEST(JunitReport, NodeOutputStillPassesTheSchema) {
    Tz_Plus_Eight tz;
    json report = three_host_report();
    report["items"][1]["message"] = std::string("\x1b[1m\xFF\xC3 <x> & ]]> \"q\"\0\x01\x08 end", 27);
    report["items"][1]["host"] = "10.0.0.2\x02";
    report["not_checked"][0]["reason"] = "\x1b[31m连接超时\n\"或失败\"";
    TempLog dir;
    const std::string path = (dir.dir / "report.xml").string();
    ASSERT_TRUE(write_private_file(path, render_report_junit(report)));
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xmllint")) << "xmllint (libxml2-utils) is a test dependency";
    const auto result = run_process({"/usr/bin/xmllint", "--noout", "--schema", test_data_dir() + "/junit.xsd", path});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}
