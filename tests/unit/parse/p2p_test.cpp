// Readings of the intra-node P2P test: thresholds, matrix and table rows, positions, the verdict.
#include "parse/p2p.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/log_level.h"

namespace {

using Labels = std::vector<std::vector<std::string>>;
using Figures = std::vector<std::vector<std::string>>;

// A host log file as a run writes it (terminal line ends): the topology matrix with its affinity
// columns and legend, then the P2P program's table (CPU rows first) and its status line.
std::string host_log(const Labels &labels, std::size_t cpus, const Figures &rows) {
    const std::size_t gpus = rows.size();
    // The leading blanks matter: a distance row has to begin with GPU and its number in the first
    // column, so this heading line is not taken for one.
    std::string text = "        ";
    for (std::size_t g = 0; g < labels.size(); ++g) text += fmt::format(" GPU{:<4}", g);
    text += "CPU Affinity    NUMA Affinity\r\n";
    for (std::size_t g = 0; g < labels.size(); ++g) {
        text += fmt::format("GPU{:<5}", g);
        for (const auto &label : labels[g]) text += fmt::format(" {:<7}", label);
        text += "0-7             0\r\n";
    }
    text += "\r\nLegend:\r\n\r\n  X    = Self\r\n  QK   = Connection traversing a bonded set of VANLK links\r\n";
    text += "QkBench v1.4.2\r\n    SRC+EXE\\DST";
    for (std::size_t c = 0; c < cpus; ++c) text += fmt::format("    CPU {:02}", c);
    for (std::size_t g = 0; g < gpus; ++g) text += fmt::format("    GPU {:02}", g);
    text += "\r\n";
    // The 48.50 in the CPU rows is filler that must not reach the judged entries. The bandwidth
    // reader refuses CPU rows, so entry 0 is GPU 0's first figure; if these rows counted, the
    // indexes would shift by cpus * (cpus + gpus).
    for (std::size_t c = 0; c < cpus; ++c) {
        text += fmt::format("     CPU {:02}  ->", c);
        for (std::size_t i = 0; i < cpus + gpus; ++i) text += "     48.50";
        text += "\r\n";
    }
    for (std::size_t g = 0; g < gpus; ++g) {
        text += fmt::format("     GPU {:02}  ->", g);
        for (const auto &figure : rows[g]) text += fmt::format("{:>10}", figure);
        text += "\r\n";
    }
    return text + "0\r\n";
}

// Keeps the messages in the order in which they were recorded, so comparing the result with a list
// checks wording, order and the absence of further errors at once.
std::vector<std::string> errors_of(const P2P_Host_Analysis &analysis) {
    std::vector<std::string> out;
    for (const auto &m : analysis.messages)
        if (m.level == ERROR) out.push_back(m.text);
    return out;
}

bool has_debug(const P2P_Host_Analysis &analysis, const std::string &text) {
    for (const auto &m : analysis.messages)
        if (m.level == DEBUG && m.text == text) return true;
    return false;
}

const std::string IP = "10.0.0.1";

}  // namespace

TEST(P2PParse, D2DRequirements) {
    EXPECT_EQ(parse_d2d_requirements("100,48,30,30,30,30,20"), P2P_DEFAULT_D2D);
    EXPECT_EQ(parse_d2d_requirements(" 100, 40 ,25,25,25,25,18 "), (std::vector<int>{100, 40, 25, 25, 25, 25, 18}));
    // One bad entry voids the whole list; nothing is filled in from the defaults. The list needs
    // exactly seven whole numbers, so six and eight entries are refused too, and 99999999999 does
    // not fit a 32-bit int.
    for (const char *value : {"", "100,48,30,30,30,30", "100,48,30,30,30,30,20,20", "100,48,30,30,30,30,2x",
                              "100,48,,30,30,30,20", "100,48,30,30,-1,30,20", "100,48,30.5,30,30,30,20",
                              "100;48;30;30;30;30;20", "100,48,30,30,30,30,99999999999"})
        EXPECT_EQ(parse_d2d_requirements(value), std::nullopt) << value;
}

TEST(P2PParse, CountsRowsAndPositions) {
    // Counts come from the first header line only.
    EXPECT_EQ(p2p_device_counts({"QkBench", "    SRC+EXE\\DST    CPU 00    CPU 01    GPU 00    GPU 01    GPU 02",
                                 "SRC+EXE GPU GPU GPU GPU"})
                  .devices(),
              5u);
    const auto counts = p2p_device_counts({"  SRC+EXE\\DST    CPU 00    CPU 01    GPU 00    GPU 01    GPU 02"});
    EXPECT_EQ(counts.gpu, 3u);
    EXPECT_EQ(counts.cpu, 2u);
    // Lines that mention GPUs but lack the SRC+EXE heading add nothing, which keeps matrix rows
    // and figure rows out of the count.
    EXPECT_EQ(p2p_device_counts({"GPU0  X  QK", "     GPU 00  ->  52.31"}).devices(), 0u);

    using Row = std::optional<std::vector<std::string>>;
    // The second argument caps the labels taken: with 3, the affinity columns 0-7 and 0 fall away
    // instead of reading as labels. A cap of 0 gives an empty row, which is not the same as the
    // nullopt for a line that is no distance row.
    EXPECT_EQ(p2p_distance_row("GPU0     X       QK      PIX     0-7             0", 3), (Row{{"X", "QK", "PIX"}}));
    EXPECT_EQ(p2p_distance_row("GPU12    SYS     NODE", 4), (Row{{"SYS", "NODE"}}));  // a short row
    EXPECT_EQ(p2p_distance_row("GPU1     QK      X", 0), (Row{std::vector<std::string>{}}));
    for (const char *line : {"  GPU0   X   QK", "NIC0     PIX     SYS", "GPU 00  ->  52.31", "        GPU0    GPU1"})
        EXPECT_EQ(p2p_distance_row(line, 2), std::nullopt) << line;

    EXPECT_EQ(p2p_bandwidth_row("     GPU 03  ->     52.31     64.10\t"), (Row{{"52.31", "64.10"}}));
    for (const char *line : {"GPU0     X       QK", "     CPU 00  ->     48.50", "    SRC+EXE\\DST    GPU 00"})
        EXPECT_EQ(p2p_bandwidth_row(line), std::nullopt) << line;

    // 8 GPUs and 2 CPUs: GPU 3's D2H figures, its D2D figure towards GPU 5 and that pair's label.
    const P2P_Counts eight{8, 2};
    // Figures lie in one flat list with 10 per GPU row, CPUs first: 3 * 10 + 0 = 30 and 3 * 10 + 1
    // = 31 for the CPUs, 3 * 10 + 2 + 5 = 37 for GPU 5. The label list has no CPU columns, so the
    // same pair sits at 3 * 8 + 5 = 29.
    EXPECT_EQ(p2p_d2h_index(3, 0, eight), 30u);
    EXPECT_EQ(p2p_d2h_index(3, 1, eight), 31u);
    EXPECT_EQ(p2p_d2d_index(3, 5, eight), 37u);
    EXPECT_EQ(p2p_distance_index(3, 5, eight), 29u);

    EXPECT_EQ(expand_distance({"X", "QK", "QK", "QK"}),
              (std::vector<std::string>{"X", "X", "QK", "QK", "QK", "QK", "QK", "QK"}));
}

TEST(P2PParse, EightGpusTwoCpusJudgeTheRightEntries) {
    // Every label SYS and every figure high, except GPU 3 -> GPU 5 (entry 37, label entry 29)
    // and GPU 3 -> CPU 1 (entry 31).
    Labels labels(8, std::vector<std::string>(8, "QK"));
    // QK also stands on the diagonal here, so a GPU's figure towards itself needs 48 rather than
    // the 100 of X, and 60.00 is enough.
    labels[3][5] = "SYS";
    Figures rows(8, std::vector<std::string>(10, "60.00"));
    rows[3][1] = "24.50";
    // Two CPU columns come before the GPUs, hence 2 + 5. SYS asks for 20 and QK for 48, so the
    // expected "< 20" shows that the label came from entry 29 and not from a neighbour.
    rows[3][2 + 5] = "19.99";
    const auto analysis = analyze_p2p_host(IP, host_log(labels, 2, rows), P2P_Requirements{});
    EXPECT_FALSE(analysis.passed);
    EXPECT_EQ(errors_of(analysis), (std::vector<std::string>{
                                       "[10.0.0.1] D2H带宽测试失败，GPU 3 -> CPU 1 带宽 24.50 < 25",
                                       "[10.0.0.1] D2D带宽测试失败，GPU 3 -> GPU 5 [distance:SYS]带宽 19.99 < 20",
                                   }));
    // The failures text repeats the errors in the same order, each ended by a newline, the last
    // one too.
    EXPECT_EQ(analysis.failures, errors_of(analysis)[0] + "\n" + errors_of(analysis)[1] + "\n");
    for (const char *debug :
         {"[10.0.0.1] get gpu_count:8, cpu_count:2", "[10.0.0.1] bw_index:37", "[10.0.0.1] distance_index:29",
          "[10.0.0.1] D2D带宽 GPU 3 -> GPU 5 [distance:SYS]", "[10.0.0.1] D2D带宽 GPU 3 -> GPU 3 [distance:QK ]",
          "[10.0.0.1] add distance:['QK', 'QK', 'QK', 'QK', 'QK', 'SYS', 'QK', 'QK']"})
        EXPECT_TRUE(has_debug(analysis, debug)) << debug;
}

TEST(P2PParse, HostVerdicts) {
    const Labels two = {{"X", "QK"}, {"QK", "X"}};
    // The defaults hold 30 in positions three to six, where a mix-up would go unseen. With 33
    // sixth and 21 seventh, the threshold printed in the message tells which position was used.
    const std::vector<int> distinct = {100, 48, 30, 31, 32, 33, 21};  // one threshold per label
    struct Case {
        const char *name;
        Labels labels;
        Figures rows;  // one CPU column first
        P2P_Requirements req;
        bool passed;
        std::vector<std::string> errors;
    };
    // A figure equal to its threshold passes, as 48.00 and 48 do. In the KV71 case the doubled
    // first row X QK gives the four pairs X, X, QK, QK: GPU 0 -> GPU 1 at 64.00 misses 100, while
    // both pairs of GPU 1 are held to 48 and pass.
    const Case cases[] = {
        {"QK at 48 passes", two, {{"52.31", "912.44", "48.00"}, {"52.00", "48", "912.44"}}, {}, true, {}},
        {"QK at 47.9 fails against 48; the GPU itself is judged too",
         two,
         {{"52.31", "912.44", "47.9"}, {"52.00", "64.20", "99.5"}},
         {},
         false,
         {"[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:QK ]带宽 47.9 < 48",
          "[10.0.0.1] D2D带宽测试失败，GPU 1 -> GPU 1 [distance: X ]带宽 99.5 < 100"}},
        {"NODE against the sixth threshold, SYS against the seventh",
         {{"X", "NODE"}, {"SYS", "X"}},
         {{"52.31", "912.44", "32.90"}, {"52.00", "20.95", "912.0"}},
         {distinct, "25", false},
         false,
         {"[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance:NODE]带宽 32.90 < 33",
          "[10.0.0.1] D2D带宽测试失败，GPU 1 -> GPU 0 [distance:SYS]带宽 20.95 < 21"}},
        {"D2H shown as configured",
         two,
         {{"19.5", "912.44", "64.00"}, {"20.00", "64.00", "912.44"}},
         {P2P_DEFAULT_D2D, "20.0", false},
         false,
         {"[10.0.0.1] D2H带宽测试失败，GPU 0 -> CPU 0 带宽 19.5 < 20.0"}},
        {"KV71: each label twice, so GPU 0 -> GPU 1 reads as the GPU itself",
         two,
         {{"52.31", "912.44", "64.00"}, {"52.00", "64.00", "912.44"}},
         {P2P_DEFAULT_D2D, "25", true},
         false,
         {"[10.0.0.1] D2D带宽测试失败，GPU 0 -> GPU 1 [distance: X ]带宽 64.00 < 100"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto analysis = analyze_p2p_host(IP, host_log(c.labels, 1, c.rows), c.req);
        // A figure below its threshold is a verdict, not a breakdown: judged stays true and error
        // stays empty whether the host passes or fails.
        EXPECT_EQ(analysis.error, std::nullopt);
        EXPECT_TRUE(analysis.judged);
        EXPECT_EQ(analysis.passed, c.passed);
        EXPECT_EQ(errors_of(analysis), c.errors);
    }
}

TEST(P2PParse, EveryJudgedFigureWithItsThreshold) {
    const auto analysis = analyze_p2p_host(
        IP, host_log({{"X", "QK"}, {"QK", "X"}}, 1, {{"52.31", "912.44", "47.9"}, {"20", "64.20", "912"}}), {});
    // Each GPU gives its CPU figure first, then its GPU figures. A D2H figure has no label, hence
    // the two blanks after 25. The failed 47.9 does not stop the judging: 2 GPUs with 3 figures
    // each give 6 entries.
    std::vector<std::string> figures;
    for (const auto &f : analysis.figures)
        figures.push_back(fmt::format("GPU{}>{} {} {} {} {}", f.gpu, f.target, f.figure, f.threshold, f.label,
                                      f.passed ? "pass" : "fail"));
    EXPECT_EQ(figures, (std::vector<std::string>{"GPU0>CPU0 52.31 25  pass", "GPU0>GPU0 912.44 100 X pass",
                                                  "GPU0>GPU1 47.9 48 QK fail", "GPU1>CPU0 20 25  fail",
                                                  "GPU1>GPU0 64.20 48 QK pass", "GPU1>GPU1 912 100 X pass"}));
}

TEST(P2PParse, UnjudgedAndBrokenLogs) {
    const Labels two = {{"X", "QK"}, {"QK", "X"}};
    const Figures healthy = {{"52.31", "912.44", "64.00"}, {"52.00", "64.00", "912.44"}};
    // Without the table header no label is taken: FAIL without a message.
    const std::string no_header =
        "GPU0     X       QK\r\nGPU1     QK      X\r\n     GPU 00  ->  52.31  912.44  64.00\r\n";
    const auto unjudged = analyze_p2p_host(IP, no_header, {});
    EXPECT_FALSE(unjudged.judged || unjudged.passed || unjudged.error);
    EXPECT_TRUE(errors_of(unjudged).empty());
    EXPECT_TRUE(has_debug(unjudged, "[10.0.0.1] distance:[]"));
    // A failed program: its error in place of the table.
    const auto failed = analyze_p2p_host(IP, "[10.0.0.1] p2p测试失败，没有正常执行！\n", {});
    EXPECT_FALSE(failed.judged || failed.passed || failed.error);

    struct Case {
        const char *name;
        Labels labels;
        Figures rows;
        P2P_Requirements req;
        std::string error;
        std::size_t failures;  // failed figures found before the analysis broke off
    };
    // For the short row, the five figures fill entries 0 to 4, while GPU 1 -> GPU 1 needs entry 1
    // * 3 + 1 + 1 = 5.
    const Case cases[] = {
        {"a label outside the table", {{"X", "NV1"}, {"NV1", "X"}}, healthy, {}, "未知的拓扑距离标签NV1", 0},
        {"a short table row",
         two,
         {{"52.31", "912.44", "64.00"}, {"52.00", "64.00"}},
         {},
         "带宽数据第5项不存在（共5项）",
         0},
        {"a figure that is no number, after a failed one",
         two,
         {{"52.31", "912.44", "40.00"}, {"N/A", "64.00", "912.44"}},
         {},
         "N/A不是数字",
         1},
        {"a D2H threshold that is no number", two, healthy, {P2P_DEFAULT_D2D, "fast", false}, "fast不是数字", 0},
        {"nan is no figure: it would compare as a pass",
         two,
         {{"52.31", "912.44", "64.00"}, {"nan", "64.00", "912.44"}},
         {},
         "nan不是数字",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto analysis = analyze_p2p_host(IP, host_log(c.labels, 1, c.rows), c.req);
        EXPECT_FALSE(analysis.passed);
        EXPECT_EQ(analysis.error, c.error);
        // The breakdown goes into error alone and adds no ERROR message, while failures found
        // earlier are kept: GPU 0's 40.00 < 48 is recorded before GPU 1's N/A stops the analysis,
        // so that case counts one.
        EXPECT_EQ(errors_of(analysis).size(), c.failures);
    }
}
