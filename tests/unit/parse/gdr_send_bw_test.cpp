// Readings of the GPU-direct send bandwidth test: threshold, result row, verdict per host output.
#include "parse/gdr_send_bw.h"

#include <gtest/gtest.h>

#include "../support/realworld.h"

#include <stdexcept>

namespace {

const std::string kLabel = "mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1)";

// A host output file as a run writes it: the label, the client's reply with the terminal's CR LF
// line ends, the closing label.
std::string host_output(const std::string &tool_output, const std::string &closing = kLabel + " Done\n") {
    return kLabel + "\n" + "ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 10.0.0.1\r\n" + tool_output + closing;
}

std::string result_rows(const std::string &row) {
    return "---------------------------------------------------------------------------------------\r\n"
           " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n" +
           row + "\r\n---------------------------------------------------------------------------------------\r\n";
}

}  // namespace

TEST(GdrSendBwParse, Threshold) {
    struct Case {
        const char *name;
        std::vector<std::string> records;
        std::optional<std::string> configured;
        double expected;
    };
    const Case cases[] = {
        {"smallest of 40 and rate / 16, whole part", {"200", "400"}, std::nullopt, 12 * 1024},
        {"no record, 0 configured: 40", {}, "0", 40 * 1024},
        {"fast links stay at 40", {"800"}, std::nullopt, 40 * 1024},
        {"configured value wins over the records", {"200", "100"}, "20", 20 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gdr_send_bw_threshold(c.records, c.configured), c.expected);
    }
    // Not whole numbers: a record (read even when a value is configured) or the configured value.
    for (const auto &[records, configured, named] :
         {std::tuple<std::vector<std::string>, std::optional<std::string>, std::string>{{"200", "200G"}, "20", "200G"},
          {{"200"}, "2.5", "2.5"},
          {{"200"}, "-1", "-1"}}) {
        try {
            gdr_send_bw_threshold(records, configured);
            ADD_FAILURE() << "no error for " << named;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
}

TEST(GdrSendBwParse, BandwidthRow) {
    EXPECT_TRUE(is_bandwidth_row(" 8000000    100            23423.27           23413.90             0.003069"));
    EXPECT_TRUE(is_bandwidth_row("1 2 3"));
    for (const char *line : {"", "   ", " \t\r", "-----------", " #bytes     #iterations    BW peak[MB/sec]",
                             " 8000000 100 -1.0", "mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) Done"})
        EXPECT_FALSE(is_bandwidth_row(line)) << "'" << line << "'";
}

TEST(GdrSendBwParse, HostVerdict) {
    const std::string healthy =
        result_rows(" 8000000    100            23423.27           23413.90             0.003069");
    struct Case {
        const char *name;
        std::optional<std::string> output;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"above the threshold", host_output(healthy), std::nullopt},
        {"a blank line before the row is no row", host_output("  \r\n\r\n" + healthy), std::nullopt},
        {"at most the threshold: the file's first line keeps its line feed",
         host_output(result_rows(" 8000000    100            10004.00           10000.00             0.001311")),
         "10.0.0.1 带宽异常:" + kLabel + "\n \t bandwidth: 10004.0 MB"},
        {"equal to the threshold fails",
         host_output(result_rows(" 8000000    100            12288.00           12280.00             0.001")),
         "10.0.0.1 带宽异常:" + kLabel + "\n \t bandwidth: 12288.0 MB"},
        {"missing file", std::nullopt, "10.0.0.1 测试异常:未找到输出文件/logs/gdr_send_bw/10.0.0.1"},
        {"failing client: no numeric row",
         host_output(" Completion with error at client\r\n Failed status 12: wr_id 0 syndrom 0x81\r\n"),
         "10.0.0.1 测试异常:输出中没有带宽结果行"},
        {"fewer than three fields", host_output(result_rows(" 8000000    100")),
         "10.0.0.1 测试异常:带宽结果行不足三列:8000000    100"},
        {"interrupted client: a row in a partial reply is not read",
         host_output(healthy, "\n" + kLabel + " 超时中断：客户端68秒内没有结束\n"),
         "10.0.0.1 测试异常:客户端没有正常结束，输出不完整"},
        {"nan is no figure: it would compare as a pass",
         host_output(result_rows(" 8000000    100            nan           nan             0.001")),
         "10.0.0.1 测试异常:输出中没有带宽结果行"},
        {"an error's text in place of the output", "Timeout exceeded.",
         "10.0.0.1 测试异常:客户端没有正常结束，输出不完整"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gdr_send_bw_problem("10.0.0.1", c.output, "/logs/gdr_send_bw/10.0.0.1", 12 * 1024), c.expected);
    }
    // The figure the report shows for a host that passed.
    EXPECT_EQ(gdr_send_bw_reading(host_output(healthy), "/x").bandwidth, 23423.27);
}

TEST(GdrSendBwParse, RealCapturesOfTheSendTool) {
    // The client's reply in a host's output file; the verdict against 12 GB/s.
    struct Case {
        int sample;
        std::optional<std::string> expected;
    };
    const auto low = [](const char *bandwidth) {
        return "10.0.0.1 带宽异常:" + kLabel + "\n \t bandwidth: " + bandwidth + " MB";
    };
    const Case cases[] = {
        {1, low("11116.32")},  // a CPU-frequency warning between the header and the row
        {2, std::nullopt},     // MiB/sec header, tab-separated row
        {3, low("56.75")},     // --report_gbits: Gb/s figures, read as they stand
        // Server and client in one shell: the server's row (peak 0.00, it posts nothing) comes
        // first; the client's row holds the figure.
        {4, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string output =
            host_output(node_reply("", "", realworld_capture("ib_send_bw", c.sample)) + "\r\n");
        EXPECT_EQ(gdr_send_bw_problem("10.0.0.1", output, "/logs/gdr_send_bw/10.0.0.1", 12 * 1024), c.expected);
    }
    // ib_send_bw/4 read against a threshold the client's figure does not reach.
    const std::string shared = host_output(node_reply("", "", realworld_capture("ib_send_bw", 4)) + "\r\n");
    EXPECT_EQ(gdr_send_bw_problem("10.0.0.1", shared, "/p", 30 * 1024), low("22727.48"));
}

TEST(GdrSendBwParse, ResultText) {
    EXPECT_EQ(gdr_send_bw_result_text({}), "gdr_send_bw 测试: 正常 [PASS]\n");
    EXPECT_EQ(gdr_send_bw_result_text({"10.0.0.1 带宽异常:a\n \t bandwidth: 1.0 MB", "10.0.0.3 测试异常:b"}),
              "10.0.0.1 带宽异常:a\n \t bandwidth: 1.0 MB\n10.0.0.3 测试异常:b\ngdr_send_bw 测试: 异常 [FAIL]\n");
}
