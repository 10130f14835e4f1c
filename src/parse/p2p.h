// Readings of the intra-node P2P test: the D2D threshold list, and the verdict on one host's log
// file, which holds the GPU topology matrix followed by the P2P program's bandwidth table:
//
//           GPU0    GPU1    ...   CPU Affinity    NUMA Affinity
//   GPU0     X       QK     ...   0-7             0
//   GPU1     QK      X      ...
//   ...
//       SRC+EXE\DST    CPU 00    CPU 01    GPU 00    GPU 01 ...
//        CPU 00  ->     48.50     48.50     48.50     48.50 ...
//        GPU 00  ->     52.31     51.98    912.44     64.22 ...
//
// Matrix rows give the distance labels (row-major, GPU count labels per row), the program's GPU
// rows the figures (row-major, CPUs first then GPUs). A figure is judged against the threshold of
// its pair's label; a GPU-to-CPU figure against the one D2H threshold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The distance labels in threshold order: the GPU itself, the GPU-to-GPU link, then PCIe paths
// from the nearest to across NUMA nodes.
inline const std::vector<std::string> P2P_DISTANCE_LABELS = {"X", "QK", "PIX", "PXB", "PHB", "NODE", "SYS"};
inline const std::vector<int> P2P_DEFAULT_D2D = {100, 48, 30, 30, 30, 30, 20};
inline constexpr const char *P2P_DEFAULT_D2H = "25";

// A configured D2D list: seven comma-separated whole numbers (blanks around a piece allowed), in
// the order of P2P_DISTANCE_LABELS. Nothing when the value is not that.
std::optional<std::vector<int>> parse_d2d_requirements(std::string_view value);

// Each label twice, in place: a, b becomes a, a, b, b (a matrix of packages of two GPUs each).
std::vector<std::string> expand_distance(const std::vector<std::string> &distance);

// The file's lines: CR LF, CR and LF all end a line; no line keeps its end.
std::vector<std::string> p2p_log_lines(std::string_view text);

struct P2P_Counts {
    std::size_t gpu = 0;
    std::size_t cpu = 0;
    std::size_t devices() const { return gpu + cpu; }
};

// From the first line holding "SRC+EXE" (the table header): how often "GPU" and "CPU" occur in
// it. Both 0 without such a line.
P2P_Counts p2p_device_counts(const std::vector<std::string> &lines);

// A matrix row (a line beginning "GPU" and digits): the first `gpu_count` labels after the row
// name (fewer when the row is shorter). Nothing for any other line.
std::optional<std::vector<std::string>> p2p_distance_row(std::string_view line, std::size_t gpu_count);

// A row of the bandwidth table (trimmed, "GPU", blanks, then the rest): the figures after the
// GPU number and the arrow, as they stand. Nothing for any other line.
std::optional<std::vector<std::string>> p2p_bandwidth_row(std::string_view line);

// Positions, from 0, in the lists of all rows: GPU g's figure towards CPU c and towards GPU h, and
// the label between GPUs g and h.
std::size_t p2p_d2h_index(std::size_t g, std::size_t c, const P2P_Counts &counts);
std::size_t p2p_d2d_index(std::size_t g, std::size_t h, const P2P_Counts &counts);
std::size_t p2p_distance_index(std::size_t g, std::size_t h, const P2P_Counts &counts);

struct P2P_Requirements {
    std::vector<int> d2d = P2P_DEFAULT_D2D;  // by P2P_DISTANCE_LABELS
    std::string d2h = P2P_DEFAULT_D2H;       // as configured; read as a number when compared
    bool kv71 = false;                       // the matrix shows packages: labels are expanded
};

// One message of the analysis, in the order it arose.
struct P2P_Message {
    int level;
    std::string text;
};

// One judged figure: from a GPU to a CPU or another GPU.
struct P2P_Judged_Figure {
    std::size_t gpu = 0;
    std::string target;     // "CPU0", "GPU1"
    std::string figure;     // as the program wrote it
    std::string threshold;  // as it is compared
    std::string label;      // the distance label ("" towards a CPU)
    bool passed = false;
};

struct P2P_Host_Analysis {
    std::vector<P2P_Message> messages;  // the readings at DEBUG, each failed figure at ERROR
    std::vector<P2P_Judged_Figure> figures;  // in the order judged
    std::string failures;               // each failed figure's ERROR text and a line feed
    bool judged = false;                // both lists had entries, so figures were judged
    bool passed = false;
    // Why the analysis broke off (an index beyond the lists, a label outside the table, a text
    // that is not a number); `passed` is false then and `failures` holds what came before.
    std::optional<std::string> error;
};

// The verdict on one host's log file. Empty label or figure lists fail without a message.
P2P_Host_Analysis analyze_p2p_host(std::string_view ip, std::string_view log_text, const P2P_Requirements &req);
