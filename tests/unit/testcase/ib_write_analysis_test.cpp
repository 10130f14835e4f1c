// The RDMA write test's judgement over fixture files: problem texts, the threshold edge, appended
// runs, files the walk does not form, the single-host wording and a judgement that cannot finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../support/config_fixture.h"
#include "base/file_io.h"
#include "testcase/ib_write.h"
#include "report/test_figures.h"

namespace {

// Splits a test run in two so that fixture files can be put in place between _pre_run and
// _post_run. The loop below calls no measuring step in between, so the judgement works on what the
// case wrote.
class Analysis_Probe : public IB_Write_Test {
  public:
    using IB_Write_Test::IB_Write_Test;
    void prepare() { _pre_run(); }
    void judge() { _post_run(); }
};

const std::string A = "10.0.0.1", B = "10.0.0.2";

// A pair's output file as the test writes it: commands, the tool's table, the end marker.
std::string run_of(const std::string &marker, const std::string &average) {
    // The peak column stays at 23413.82 while the average varies, so a verdict that followed the
    // peak would pass the slow pair at 115.85. The average is passed as text, which lets a case
    // put "n/a" there. No newline follows "Done", so in an appended file the second run's
    // "[server_cmd]" starts right behind it.
    return "[server_cmd]:ib_write_bw -d mlx5_0 --port=18516 \n[client_cmd]:ib_write_bw -d mlx5_0 10.0.0.1 --port=18516 "
           "\n"
           " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n"
           " 8000000    5          23413.82           " +
           average +
           "             0.003068\r\n"
           "---------------------------------------------------------------------------------------\n " +
           marker + " Done";
}
// Has the two commands and a failure marker but no table row, so there is no average to find in
// it.
std::string failed_run(const std::string &marker) {
    return "[server_cmd]:x\n[client_cmd]:y\n\n " + marker + " Failed: 1\n";
}

const std::string AB = "mlx5_0(10.0.0.2)==write_bw==>mlx5_0(10.0.0.1)";  // B writes to A
const std::string BA = "mlx5_0(10.0.0.1)==write_bw==>mlx5_0(10.0.0.2)";

struct Case {
    // Also the key into figures below and the prefix of failure messages. Renaming a case here
    // alone would skip its figures check without a failure.
    std::string name;
    // A single host leads to files directly below its own directory and to pair lines without host
    // addresses.
    std::vector<std::string> hosts;
    std::string config;
    std::vector<std::string> records;
    std::map<std::string, std::string> files;  // below the test directory
    std::optional<std::string> result;         // the whole result.txt; nothing: none written
    // Looked up in the log one by one, so an empty list checks nothing and further log lines go
    // unnoticed.
    std::vector<std::string> lines;            // "LEVEL|message" lines of the detailed log
};

class IbWriteAnalysisTest : public Config_Fixture {};

}  // namespace

// Runs each case in a directory of its own: log and config first, then prepare, the fixture files
// and judge, in that order. Afterwards it compares the figures where the case has some, the whole
// result.txt and the expected log lines.
TEST_F(IbWriteAnalysisTest, Table) {
    const std::string devices_a = "[10.0.0.1] RDMA Active device: mlx5_0",
                      devices_b = "[10.0.0.2] RDMA Active device: mlx5_0";
    // 175 / 1024 is exactly 0.1708984375, in binary too, so the limit comes out at 175.0 without
    // rounding. The case that measures 175.00 relies on this to land on the threshold itself and
    // not beside it.
    const std::string limit_175 = "bw_limit = 0.1708984375\n";  // 175.0 MB/s
    const std::string slow_b_to_a = "带宽异常:10.0.0.2,mlx5_0,->,10.0.0.1,mlx5_0,115.85 MB (小于175.0 MB)";
    // Rules the rows pin down: a pair with neither an output nor an .err file is no failure, as
    // the threshold case with one direction shows. A failed run with an .err file names that file,
    // one without asks for a manual check, and an .err file alone is enough to fail a pair. A
    // bw_limit of 1 is reported as 1024.0 MB. On a single host in GPU memory the error text is
    // quoted from its end: of l1 to l6, the last five lines appear, without their \r.
    const std::vector<Case> cases = {
        {"all pairs above the threshold",
         {A, B},
         limit_175,
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "23404.46")},
          {"10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0", run_of(BA, "23410.00")}},
         "ib_write_bw 测试: 正常 [PASS]\n",
         {"INFO|ib_write_bw 测试: 正常 [PASS]"}},
        {"one slow pair",
         {A, B},
         limit_175,
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "115.85")},
          {"10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0", run_of(BA, "23410.00")}},
         "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.1:\n\n    " + slow_b_to_a + "\n",
         {"ERROR|" + slow_b_to_a, "ERROR|ib_write_bw 测试: 异常 [FAIL]"}},
        {"equal to the threshold passes",
         {A, B},
         limit_175,
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "175.00")}},
         "ib_write_bw 测试: 正常 [PASS]\n",
         {}},
        {"the first run of an appended file decides",
         {A, B},
         limit_175,
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "115.85") + run_of(AB, "23404.46")}},
         "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.1:\n\n    " + slow_b_to_a + "\n",
         {}},
        {"files of devices the destination lacks are not read",
         {A, B},
         limit_175,
         {devices_a, "[10.0.0.2] RDMA Active device: mlx5_0, mlx5_9"},
         {{"10.0.0.1/10.0.0.2/mlx5_9_to_mlx5_0", run_of("mlx5_9(10.0.0.2)==write_bw==>mlx5_0(10.0.0.1)", "1.0")}},
         "ib_write_bw 测试: 正常 [PASS]\n",
         {}},
        {"no result line, and an error file named",
         {A, B},
         "bw_limit = 1\n",
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", failed_run(AB)},
          {"10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0", failed_run(BA)},
          {"10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0.err", "boom\n"}},
         "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.1:\n\n    通信异常:10.0.0.2,mlx5_0,->,10.0.0.1,mlx5_0: 请手动检查环境!"
         "\n10.0.0.2:\n\n    通信异常:10.0.0.1,mlx5_0,->,10.0.0.2,mlx5_0 报错日志: "
         "\n@ROOT@/ib_write/10.0.0.2/10.0.0.1/mlx5_0_to_mlx5_0.err\n\n",
         {"ERROR|通信异常:10.0.0.2,mlx5_0,->,10.0.0.1,mlx5_0: 请手动检查环境!"}},
        {"GPU memory wording",
         {A, B},
         "use_gpu = 1\ngpu_list = 0,1\nbw_limit = 1\n",
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_gpu1_to_mlx5_0_gpu0",
           run_of("mlx5_0(10.0.0.2)(GPU1)==write_bw==>mlx5_0(10.0.0.1)(GPU0)", "100")},
          {"10.0.0.1/10.0.0.2/mlx5_0_gpu0_to_mlx5_0_gpu1.err", "boom"},
          {"10.0.0.1/10.0.0.2/mlx5_0_gpu1_to_mlx5_0_gpu1", failed_run("x")}},
         "ib_write_bw 测试: 异常 [FAIL]\n10.0.0.1:\n\n    带宽异常:10.0.0.2,mlx5_0,GPU1,->,10.0.0.1,mlx5_0,GPU0,100.0 "
         "MB (小于1024.0 MB)"
         "\n    通信异常:10.0.0.2,mlx5_0,GPU$0->,10.0.0.1,mlx5_0,GPU$1 报错日志: "
         "\n@ROOT@/ib_write/10.0.0.1/10.0.0.2/mlx5_0_gpu0_to_mlx5_0_gpu1.err\n"
         "\n    通信异常:10.0.0.2,mlx5_0,GPU1->10.0.0.1,mlx5_0,GPU1: 请手动检查环境!\n",
         {}},
        {"single host: a slow pair, then one without a result line",
         {"127.0.0.1"},
         "bw_limit = 1\n",
         {"[127.0.0.1] RDMA Active device: mlx5_0, mlx5_1"},
         {{"127.0.0.1/mlx5_1_to_mlx5_0", run_of("mlx5_1_to_mlx5_0", "100")},
          {"127.0.0.1/mlx5_0_to_mlx5_1", failed_run("mlx5_0_to_mlx5_1")}},
         "ib_write_bw 测试: 异常 [FAIL]\n127.0.0.1:\n\n    带宽异常:mlx5_1,->,mlx5_0,100.0 MB (小于1024.0 MB)\n    "
         "通信异常: 请手动检查环境!\n",
         {"DEBUG|找到本机127.0.0.1的RDMA Active device为['mlx5_0', 'mlx5_1']"}},
        {"single host in GPU memory quotes the error tail",
         {"127.0.0.1"},
         "use_gpu = 1\ngpu_list = 0\nbw_limit = 1\n",
         {"[127.0.0.1] RDMA Active device: mlx5_0, mlx5_1"},
         {{"127.0.0.1/mlx5_1_gpu0_to_mlx5_0_gpu0.err", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6"},
          {"127.0.0.1/mlx5_0_gpu0_to_mlx5_1_gpu0", run_of("mlx5_0_gpu0_to_mlx5_1_gpu0", "2000")}},
         "ib_write_bw 测试: 异常 [FAIL]\n127.0.0.1:\n\n    通信异常:mlx5_1,GPU$0->,mlx5_0,GPU$0 报错内容: \n"
         "        l2\n        l3\n        l4\n        l5\n        l6\n",
         {}},
        {"a destination without device record stops the judgement",
         {A, B},
         "bw_limit = 1\n",
         {devices_a},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "2000")}},
         std::nullopt,
         {"ERROR|未找到 10.0.0.2 的RDMA Active "
          "device！请检查@ROOT@/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。",
          "WARNING|有节点检查ib_write测试结果失败，请检查日志"}},
        {"a result line that does not read stops the judgement",
         {A, B},
         "bw_limit = 1\n",
         {devices_a, devices_b},
         {{"10.0.0.1/10.0.0.2/mlx5_0_to_mlx5_0", run_of(AB, "n/a")}},
         std::nullopt,
         {"WARNING|有节点检查ib_write测试结果失败，请检查日志"}},
    };

    // The pairs the report gets: every judged pair, with its figure when it gave one.
    const std::map<std::string, std::string> figures = {
        {"one slow pair",
         R"([{"test":"ib_write","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL","detail":"mlx5_0 → mlx5_0",
              "series":"mlx5_0 → mlx5_0","figure":115.85,"limit":175.0},
             {"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.2","verdict":"PASS","detail":"mlx5_0 → mlx5_0",
              "series":"mlx5_0 → mlx5_0","figure":23410.0,"limit":175.0}])"},
        {"no result line, and an error file named",
         R"([{"test":"ib_write","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL",
              "detail":"mlx5_0 → mlx5_0 无结果","series":"mlx5_0 → mlx5_0","figure":null,"limit":1024.0},
             {"test":"ib_write","source":"10.0.0.1","destination":"10.0.0.2","verdict":"FAIL",
              "detail":"mlx5_0 → mlx5_0 通信异常","series":"mlx5_0 → mlx5_0","figure":null,"limit":1024.0}])"},
        {"GPU memory wording",
         R"([{"test":"ib_write","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL",
              "detail":"mlx5_0 GPU1 → mlx5_0 GPU0","series":"mlx5_0 GPU1 → mlx5_0 GPU0","figure":100.0,"limit":1024.0},
             {"test":"ib_write","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL",
              "detail":"mlx5_0 GPU0 → mlx5_0 GPU1 通信异常","series":"mlx5_0 GPU0 → mlx5_0 GPU1","figure":null,
              "limit":1024.0},
             {"test":"ib_write","source":"10.0.0.2","destination":"10.0.0.1","verdict":"FAIL",
              "detail":"mlx5_0 GPU1 → mlx5_0 GPU1 无结果","series":"mlx5_0 GPU1 → mlx5_0 GPU1","figure":null,
              "limit":1024.0}])"},
    };

    // The case directory is known only at run time, so the table carries a marker for it. Text is
    // taken by value and the table stays unchanged.
    auto with_root = [](std::string text, const std::string &root) {
        // Each search starts again at the front, so the root must not contain the marker itself,
        // or the loop would not end.
        for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@"))
            text.replace(at, 6, root);
        return text;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // The index keeps the cases apart; with a shared directory, one case's output files and
        // log would be there for the next one's judgement.
        const std::string root = dir + "/case" + std::to_string(i);
        std::filesystem::create_directories(root);
        // The CRITICAL given here does not keep lower levels out of the detailed log: one case
        // looks for a DEBUG line there.
        Logger case_logger{CRITICAL};
        // Has to be set before the records are logged, as the final checks read this same file.
        case_logger.set_log_file(root + "/detailed_info");
        case_logger.set_table_file(root + "/data.csv");
        // The stream is a temporary, closed at the end of the statement, so the config is complete
        // on disk before the probe is built.
        std::ofstream(root + "/config.ini") << "[ib_write]\n" << c.config;
        for (const auto &record : c.records) case_logger.log(INFO, record);

        Analysis_Probe probe(Run_Context{case_logger, "alice", "pw", c.hosts, root, root + "/config.ini"}, "ib");
        probe.prepare();
        for (const auto &[name, text] : c.files) {
            const std::string path = root + "/ib_write/" + name;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            // Binary mode keeps the \r\n line ends of the fixture as given, and the temporary
            // stream is closed before judge reads the file.
            std::ofstream(path, std::ios::binary) << text;
        }
        // The figures are shared by the whole program. Without clearing them here, the pairs of
        // earlier cases would still be in the list compared below.
        all_test_figures.clear();
        probe.judge();
        if (const auto it = figures.find(c.name); it != figures.end()) {
            // Both sides are parsed JSON, so spacing and key order do not matter, but the order of
            // the pairs in the array does.
            EXPECT_EQ(all_test_figures.to_json()["pairs"], nlohmann::json::parse(it->second)) << c.name;
        }

        const auto result = read_file(root + "/ib_write/result.txt");
        // Both sides are optional: a case that expects no result fails if a file was written, even
        // an empty one, and the other way round.
        EXPECT_EQ(result, c.result ? std::optional(with_root(*c.result, root)) : std::nullopt) << c.name;
        const std::string log = read_file(root + "/detailed_info").value_or("");
        for (const auto &line : c.lines) {
            // Splits at the first bar, so a message may contain bars of its own, but a line
            // without one cannot be handled.
            const auto bar = line.find('|');
            const std::string level = line.substr(0, bar);
            // Levels are padded to eight characters, the width of CRITICAL: "INFO" gets four
            // spaces before " - ", "WARNING" gets one. The closing newline makes the message match
            // up to its end, so a longer log line does not count.
            const std::string expected =
                level + std::string(8 - level.size(), ' ') + " - " + with_root(line.substr(bar + 1), root) + "\n";
            EXPECT_NE(log.find(expected), std::string::npos) << c.name << ": " << expected;
        }
    }
}
