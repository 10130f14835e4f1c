// The figures the performance tests measured, kept run-wide for the run report: every RDMA write
// device pair and GPU-direct pair with its bandwidth and threshold, each collective launch, each
// P2P matrix and the diagnosis' rounds. Tests add while they run (several at once in the
// diagnosis); the report reads a snapshot at the end of the run.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <algorithm>
#include <string>
#include <vector>

// One measured pair of hosts: the source writes or sends, the destination receives.
struct Pair_Figure {
    std::string test;  // "ib_write" or "gdr_send_bw"
    std::string source, destination;
    std::string series;  // the device pair a matrix of its own shows ("" for one matrix per test)
    std::string detail;  // devices and GPUs, and why there is no figure; shown on hover
    std::optional<double> figure;  // MB/s; nothing when the pair gave no figure
    double limit = 0;              // MB/s
    bool passed = false;
    bool outlier = false;  // far below the like figures of the fleet
};

// One collective launch over a group of hosts.
struct Group_Figure {
    std::vector<std::string> hosts;
    std::optional<double> figure;  // bus bandwidth of the 1 GiB row, GB/s
    std::optional<double> limit;   // GB/s; nothing when the bandwidth is not judged
    std::optional<bool> passed;    // nothing when no verdict was given
    std::string message;           // the verdict's message
    bool diagnosis = false;        // launched by the automatic diagnosis
    bool outlier = false;
};

// One figure between two devices of a P2P matrix (GPUs, or a GPU and a CPU).
struct P2P_Cell {
    std::string source, destination;  // "GPU0", "CPU1"
    std::optional<double> figure;
    std::string figure_text;  // as the program or script wrote it
    std::string limit_text;
    std::string label;  // topology distance, when known
    bool passed = true;
    bool data_error = false;
    bool outlier = false;
};

// The P2P figures of one host, or of a super-node (all its hosts at once).
struct P2P_Matrix {
    std::string test;  // "p2p", "p2p_s" or "auto_test"
    std::string host;  // the host, or the super-node's hosts joined by ","
    std::optional<bool> passed;
    std::vector<P2P_Cell> cells;
};

// One step of the automatic diagnosis: a collective round or a later stage, its groups and the
// verdict of each (nothing: no verdict).
struct Diagnosis_Step {
    std::string stage;  // "vcoll_perf", "ping", "ib_write", "p2p"
    std::size_t round = 0;  // collective rounds from 1; 0 for the later stages
    std::vector<std::vector<std::string>> groups;
    std::vector<std::optional<bool>> verdicts;
};

// A figure far below the fleet's median, as the run report lists it.
struct Outlier_Figure {
    std::string test;
    std::string host;  // the host it belongs to (a collective group: its hosts joined by ",")
    std::string slot;  // the device or GPU pair, "" where the test has one figure per host
    double figure = 0, median = 0;
    double share = 0;  // figure / median
};

// Where the tables stood at a moment: what a test added since then is its own.
struct Figure_Marks {
    std::size_t pairs = 0, groups = 0, p2p = 0;
};

// The places of outlying figures among those added since a mark.
struct Outlier_Places {
    std::vector<std::size_t> pairs, groups;
    std::vector<std::pair<std::size_t, std::size_t>> cells;  // (matrix, cell)
};

class Test_Figures {
  public:
    void add_pair(Pair_Figure figure);
    void add_group(Group_Figure figure);
    void add_p2p(P2P_Matrix matrix);
    void add_diagnosis_step(Diagnosis_Step step);
    void add_diagnosis_conclusion(std::string text);
    void clear();

    Figure_Marks marks() const;
    // Calls `judge` with the figures added since `since`, under the lock; the figures at the places
    // it returns are marked outliers, and `found` joins the run's outliers.
    template <typename Judge>
    void judge_since(const Figure_Marks &since, Judge judge) {
        std::lock_guard lock(mutex_);
        const auto from = [](const auto &table, std::size_t at) {
            return std::span(table).subspan(std::min(at, table.size()));
        };
        auto [places, found] = judge(from(pairs_, since.pairs), from(groups_, since.groups), from(p2p_, since.p2p));
        for (const auto i : places.pairs) pairs_.at(since.pairs + i).outlier = true;
        for (const auto i : places.groups) groups_.at(since.groups + i).outlier = true;
        for (const auto &[m, c] : places.cells) p2p_.at(since.p2p + m).cells.at(c).outlier = true;
        for (auto &o : found) outliers_.push_back(std::move(o));
    }

    // {"pairs": [...], "collective": [...], "p2p": [...], "diagnosis": null or {"steps", "conclusions"},
    // "outliers": [{"test", "host", "slot", "figure", "median", "share"}]}. An outlying pair,
    // group or cell carries "outlier": true (the others nothing, which keeps a large run's report small).
    // the pairs in the shape of ping_pairs.h's results.
    nlohmann::json to_json() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Pair_Figure> pairs_;
    std::vector<Group_Figure> groups_;
    std::vector<P2P_Matrix> p2p_;
    std::vector<Diagnosis_Step> steps_;
    std::vector<std::string> conclusions_;
    std::vector<Outlier_Figure> outliers_;
    bool diagnosis_ = false;
};

// The run's figures.
extern Test_Figures all_test_figures;

// A figure written by a program ("52.31"), or nothing when it is no finite number.
std::optional<double> figure_of(const std::string &text);
