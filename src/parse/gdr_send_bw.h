// Readings of the GPU-direct send bandwidth test: its threshold, the result row of the perftest
// send tool and the verdict on one host's output file.
//
// A host output file holds "{peer dev}({peer})==qora_send_bw==>{local dev}({local})", the
// client's reply (its command echo and the tool's output), then the same label and " Done":
//   mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1)
//   ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 10.0.0.1
//    ...
//    #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]
//    8000000    100            23414.56           23405.20             0.003068
//    ...
//   mlx5_0(10.0.0.2)==qora_send_bw==>mlx5_0(10.0.0.1) Done
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The threshold in MB/s. `rate_records` are the link rates (Gb/s) of the detailed log's
// "RDMA bandwidth:" records, `configured` the configured threshold in GB/s (nothing when absent
// or empty). Without a configured value, or with 0, the threshold is the smallest of 40 and every
// rate / 16; its whole part times 1024 is the result. Throws std::invalid_argument naming the
// value when a record or the configured value is not a whole number.
double gdr_send_bw_threshold(const std::vector<std::string> &rate_records,
                             const std::optional<std::string> &configured);

// True for the tool's numeric result row: a line (without its line end) of neither letters nor
// "-", and not blank.
bool is_bandwidth_row(std::string_view line);

// What a host's output file gives: the bandwidth (MB/s), or the reason there is none. `output`
// is the file (nothing when it is missing; `path` names it then); the rules are those of
// gdr_send_bw_problem below.
struct Gdr_Send_Bw_Reading {
    std::optional<double> bandwidth;
    std::string reason;
};
Gdr_Send_Bw_Reading gdr_send_bw_reading(const std::optional<std::string> &output, std::string_view path);

// The problem of one host, or nothing when it passed. `output` is its output file (nothing when
// the file is missing; `path` names it then). The third field of the client's numeric row is the
// bandwidth: the first row, unless a server's row came first from the same shell (a server of the
// send test posts nothing and prints a peak of 0; the client's row is the first whose peak is not
// zero, when one is); at most `bw_limit` is a bandwidth problem, spanning two lines because the file's
// first line keeps its line feed. An output whose closing " Done" line is missing (the client
// did not finish) is never judged on what it holds.
std::optional<std::string> gdr_send_bw_problem(std::string_view ip, const std::optional<std::string> &output,
                                               std::string_view path, double bw_limit);

// The result file: each problem on its own line(s), then the verdict line.
std::string gdr_send_bw_result_text(const std::vector<std::string> &problems);

inline constexpr const char *GDR_SEND_BW_PASS = "gdr_send_bw 测试: 正常 [PASS]";
inline constexpr const char *GDR_SEND_BW_FAIL = "gdr_send_bw 测试: 异常 [FAIL]";
