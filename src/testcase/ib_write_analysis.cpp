// IB_Write_Test's judgement: every device pair's output file read back, its average bandwidth
// compared with the threshold, the problems gathered under the host that was written to, and the
// verdict in result.txt.
#include <fmt/format.h>

#include <filesystem>
#include <mutex>

#include "base/file_io.h"
#include "base/float_text.h"
#include "base/list_utils.h"
#include "parse/ib_write_result.h"
#include "parse/rdma_records.h"
#include "report/test_figures.h"
#include "testcase/ib_write.h"

namespace {

constexpr const char *PASS_TEXT = "ib_write_bw 测试: 正常 [PASS]";
constexpr const char *FAIL_TEXT = "ib_write_bw 测试: 异常 [FAIL]";
// After a quick sweep: the ordered host pairs tested, of all the ordered host pairs.
constexpr const char *SWEPT_TEXT = "ib_write_bw 已测主机对: {}/{}";

// Instances of the diagnosis run at once on different groups and share result.txt.
std::mutex result_mutex;

// Writes the verdict block. A run of the test alone replaces result.txt; in the diagnosis the
// block is added to the other groups' blocks, and an instance's second (GPU memory) block
// replaces its own first one, never another group's.
bool put_result(const std::string &path, const std::string &block, bool shared, std::string &posted) {
    if (!shared) return write_file(path, block);
    std::lock_guard lock(result_mutex);
    std::string text = read_file(path).value_or("");
    if (!posted.empty()) {
        const auto at = text.rfind(posted);
        if (at != std::string::npos) text.erase(at, posted.size());
    }
    posted = block;
    return write_file(path, text + block);
}

bool path_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The problem texts of one device pair. A slow pair's text is `slow` + bandwidth + `slow_end`.
struct Pair_Words {
    std::string error;      // the error file exists
    std::string no_result;  // the output holds no result line
    std::string slow;
    std::string slow_end;
};

// Single-host wording: the error file's tail follows the error text.
Pair_Words local_words(const Device_Pair &p, bool gpu, const std::string &limit) {
    const auto &cd = p.client_device, &sd = p.server_device, &c = p.client_gpu, &s = p.server_gpu;
    const std::string slow_end = fmt::format(" MB (小于{} MB)", limit);
    if (gpu)
        return {fmt::format("通信异常:{},GPU${}->,{},GPU${} 报错内容: \n", cd, c, sd, s),
                fmt::format("通信异常:{},GPU{}->{},GPU{}: 请手动检查环境!", cd, c, sd, s),
                fmt::format("带宽异常:{},GPU{},->,{},GPU{},", cd, c, sd, s), slow_end};
    return {fmt::format("通信异常:{},->,{} 报错内容: \n", cd, sd), "通信异常: 请手动检查环境!",
            fmt::format("带宽异常:{},->,{},", cd, sd), slow_end};
}

// Two-host wording: the source writes (client), the destination is written to (server); the
// error text names the error file.
Pair_Words host_pair_words(const Device_Pair &p, const std::string &src, const std::string &dst, bool gpu,
                           const std::string &limit, const std::string &error_file) {
    const auto &sd = p.client_device, &dd = p.server_device, &j = p.client_gpu, &i = p.server_gpu;
    const std::string slow_end = fmt::format(" MB (小于{} MB)", limit);
    if (gpu)
        return {
            fmt::format("通信异常:{},{},GPU${}->,{},{},GPU${} 报错日志: \n{}\n", src, sd, j, dst, dd, i, error_file),
            fmt::format("通信异常:{},{},GPU{}->{},{},GPU{}: 请手动检查环境!", src, sd, j, dst, dd, i),
            fmt::format("带宽异常:{},{},GPU{},->,{},{},GPU{},", src, sd, j, dst, dd, i), slow_end};
    return {fmt::format("通信异常:{},{},->,{},{} 报错日志: \n{}\n", src, sd, dst, dd, error_file),
            fmt::format("通信异常:{},{},->,{},{}: 请手动检查环境!", src, sd, dst, dd),
            fmt::format("带宽异常:{},{},->,{},{},", src, sd, dst, dd), slow_end};
}

// The device pairs the files may hold: every ordered pair of the devices (`distinct`: without a
// device paired with itself), server device first, then client device, server GPU, client GPU.
std::vector<Device_Pair> analysed_pairs(const std::vector<std::string> &devices, const std::vector<std::string> &gpus,
                                        bool distinct) {
    std::vector<Device_Pair> pairs;
    for (const auto &server : devices)
        for (const auto &client : devices) {
            if (distinct && client == server) continue;
            for (const auto &server_gpu : gpus)
                for (const auto &client_gpu : gpus) pairs.push_back({client, server, server_gpu, client_gpu, 0});
        }
    return pairs;
}

// The devices of a pair for the report, writer first: "mlx5_0 → mlx5_1", with GPUs
// "mlx5_0 GPU1 → mlx5_1 GPU0".
std::string pair_devices(const Device_Pair &p, bool gpu) {
    if (!gpu) return p.client_device + " → " + p.server_device;
    return fmt::format("{} GPU{} → {} GPU{}", p.client_device, p.client_gpu, p.server_device, p.server_gpu);
}

// A pair to judge: its figure, limit and verdict follow from its files.
Pair_Figure pair_figure(const std::string &source, const std::string &destination, const std::string &devices) {
    Pair_Figure figure;
    figure.test = "ib_write";
    figure.source = source;
    figure.destination = destination;
    figure.series = devices;
    figure.detail = devices;
    return figure;
}

}  // namespace

bool IB_Write_Test::post_result(const std::string &block) {
    return put_result(result_file_, block, auto_test_, posted_result_);
}

void IB_Write_Test::_post_run() {
    if (terminate_test_) {
        error_occur_ = true;
        return;
    }
    if (skip_) {
        post_result("ib_write_bw 测试: 跳过 [SKIP]\n");
        return;
    }
    try {
        const bool gpu = use_gpu_ != 0;
        const std::vector<std::string> gpus = gpu ? gpu_list_arr_ : std::vector<std::string>{""};
        const std::string limit = float_text(test_bw_limit_);
        std::string collected;
        std::string host_text;

        // Judges one pair's files; a problem is appended to the host text and logged. Every
        // judged pair's figure goes to the report.
        auto judge = [&](const std::string &output_file, const std::string &end_marker, const Pair_Words &words,
                         bool quote_error_tail, Pair_Figure figure) {
            const std::string error_file = output_file + ".err";
            std::string problem;
            if (path_exists(error_file)) {
                problem = words.error;
                figure.detail += " 通信异常";
                if (quote_error_tail) problem += error_tail(read_file(error_file).value_or(""));
            } else if (path_exists(output_file)) {
                const auto bandwidth = average_bandwidth(read_file(output_file).value_or(""), end_marker);
                figure.figure = bandwidth;
                if (!bandwidth) {
                    problem = words.no_result;
                    figure.detail += " 无结果";
                } else if (*bandwidth < test_bw_limit_) {
                    problem = words.slow + float_text(*bandwidth) + words.slow_end;
                }
            } else {
                return;
            }
            figure.limit = test_bw_limit_;
            figure.passed = problem.empty();
            all_test_figures.add_pair(std::move(figure));
            if (problem.empty()) return;
            host_text += "\n    " + problem;
            logger.log(ERROR, problem);
        };
        auto close_host = [&](const std::string &host) {
            if (!host_text.empty()) collected += "\n" + host + ":\n" + host_text;
            host_text.clear();
        };

        if (single_test()) {
            const std::string local = host_list.front();
            for (const auto &pair : analysed_pairs(find_local_active_dev(), gpus, true)) {
                const std::string name = pair_file_name(pair);
                judge(fmt::format("{}/{}/{}", log_dir, local, name), name + " Done", local_words(pair, gpu, limit),
                      true, pair_figure(local, local, pair_devices(pair, gpu)));
            }
            close_host(local);
        } else {
            for (const auto &dst : host_list) {
                const auto found = find_host_record(detailed_log(), dst, "RDMA Active device");
                if (!found) fail(missing_device_text(dst));
                logger.logf(DEBUG, "找到本机{}的RDMA Active device为{}", dst, format_list(*found));
                // The source's devices are taken to be the destination's: files of other names
                // are not looked at.
                for (const auto &src : host_list) {
                    if (src == dst) continue;
                    for (const auto &pair : analysed_pairs(*found, gpus, false)) {
                        const std::string output_file =
                            fmt::format("{}/{}/{}/{}", log_dir, dst, src, pair_file_name(pair));
                        judge(output_file, pair_label(pair, src, dst) + " Done",
                              host_pair_words(pair, src, dst, gpu, limit, output_file + ".err"), false,
                              pair_figure(src, dst, pair_devices(pair, gpu)));
                    }
                }
                close_host(dst);
            }
        }

        const std::string swept = swept_ ? fmt::format(SWEPT_TEXT, swept_->first, swept_->second) : "";
        const std::string swept_line = swept.empty() ? "" : swept + "\n";
        if (!collected.empty()) {
            error_occur_ = true;
            logger.log(ERROR, FAIL_TEXT);
            post_result(std::string(FAIL_TEXT) + collected + "\n" + swept_line);
        } else {
            logger.log(INFO, PASS_TEXT);
            post_result(std::string(PASS_TEXT) + "\n" + swept_line);
        }
        if (!swept.empty()) logger.log(INFO, swept);
    } catch (const std::exception &) {
        error_occur_ = true;
        logger.log(WARNING, "有节点检查ib_write测试结果失败，请检查日志");
    }
}
