// IB_Write_Test: the run of the test, its settings, its threshold and the test body.
#include "testcase/ib_write.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>

#include "base/file_io.h"
#include "base/float_text.h"
#include "base/reply.h"
#include "executor/fan_out.h"
#include "global_var.h"
#include "parse/rdma_records.h"
#include "platform/thread_pool.h"
#include "ui/spinner.h"

namespace {

constexpr const char *IB_WRITE_SECTION = "ib_write";
constexpr const char *SKIP_RESULT = "ib_write_bw 测试: 跳过 [SKIP]\n";

// The whole text must be one number: "12.5" gives 12.5, while "12.5G" stops before the end and an
// empty text fails in from_chars, so both give nothing rather than a partial value.
std::optional<double> parsed_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole number as a count; one beyond any count stands for "no bound".
std::size_t parsed_count(const std::string &text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : SIZE_MAX;
}

}  // namespace

IB_Write_Test::IB_Write_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行ib_write测试");
}

IB_Write_Test::~IB_Write_Test() = default;

bool IB_Write_Test::execute_test(bool auto_test) {
    auto_test_ = auto_test;
    if (global_var.run_without_sudo) {
        logger.log(INFO, "没有sudo权限，未能找到激活的ib网卡，测试跳过");
        // The skip comes before _pre_run, so no settings are read and remove_all does not run; the
        // directory and result path are set here because post_result needs them.
        use_test_dir(IB_WRITE_SECTION);
        result_file_ = log_dir + "/result.txt";
        post_result(SKIP_RESULT);
        has_verdict_ = false;
        return true;
    }
    _pre_run();
    Spinner spinner("ib_write测试中");
    spinner.start();
    if (auto_test) {
        logger.log(INFO, "开始host memory测试");
        // The diagnosis picks the memory kind itself, overriding what read_settings found: host
        // memory first, then GPU 0. Each pass is judged before the next one starts, because
        // _post_run uses use_gpu_ and gpu_list_arr_ to work out which files to read.
        use_gpu_ = 0;
        _run_test();
        _post_run();
        logger.log(INFO, "开始device memory测试");
        use_gpu_ = 1;
        gpu_list_arr_ = {"0"};
        _run_test();
        _post_run();
        spinner.stop();
    } else {
        _run_test();
        spinner.stop();
        _post_run();
    }
    logger.logf(INFO, "ib_write测试日志路径：{}", log_dir);
    // error_occur_ is set only in _post_run and never cleared, so a failed host memory pass still
    // makes the result false after a good GPU pass.
    return !error_occur_;
}

void IB_Write_Test::_pre_run() {
    const std::string dir = log_root + "/" + IB_WRITE_SECTION;
    if (!auto_test_) {
        std::error_code ignored;
        // Pair files are appended to, and the mere existence of a .err file counts as a failure,
        // so leftovers of an earlier run would distort the verdict. The diagnosis keeps the
        // directory because its instances share result.txt.
        std::filesystem::remove_all(dir, ignored);
    }
    use_test_dir(IB_WRITE_SECTION);
    result_file_ = log_dir + "/result.txt";
    read_settings();
    settle_threshold();
}

void IB_Write_Test::read_settings() {
    // Only a whole number above 0 selects GPU memory; absent or empty is host memory.
    const std::string use_gpu = config_value(IB_WRITE_SECTION, "use_gpu").value_or("");
    const bool gpu = is_whole_number(use_gpu) && use_gpu.find_first_not_of('0') != std::string::npos;
    if (gpu) {
        gpu_list_ = required_config(IB_WRITE_SECTION, "gpu_list");
        gpu_list_arr_ = split(gpu_list_, ",");
        for (const auto &index : gpu_list_arr_)
            if (!is_whole_number(index))
                fail(fmt::format("配置项{}->{}的值{}不是整数，测试无法进行", IB_WRITE_SECTION, "gpu_list", gpu_list_));
        use_gpu_ = 1;
    } else {
        use_gpu_ = 0;
        gpu_list_.clear();
        gpu_list_arr_.clear();
    }
    tool_.iteration = whole_number_config(IB_WRITE_SECTION, "iteration", "5");
    tool_.packet_size = whole_number_config(IB_WRITE_SECTION, "packet_size", "8000000");
    tool_.port = whole_number_config(IB_WRITE_SECTION, "port", "18515");
    tool_.grid_index = whole_number_config(IB_WRITE_SECTION, "grid_index", "");
    tool_.to_limit = whole_number_config(IB_WRITE_SECTION, "to_limit", "");
    tool_.test_exec = program_config(IB_WRITE_SECTION, "test_exec", "ib_write_bw");
    tool_.roce = cluster_type_ == "roce";
    // Empty or 0: every device pair that shares no device (nor GPU) with a running one.
    parallel_pairs_ = parsed_count(whole_number_config(IB_WRITE_SECTION, "parallel_pairs", "0"));
    // "all", empty or 0: every shift; a number k: a quick sweep of k shifts.
    const auto shifts = config_value(IB_WRITE_SECTION, "shifts");
    shifts_.reset();
    if (shifts && *shifts != "all") {
        const std::size_t k = parsed_count(whole_number_config(IB_WRITE_SECTION, "shifts"));
        if (k > 0) shifts_ = k;
    }
}

void IB_Write_Test::settle_threshold() {
    double threshold = 0;  // GB/s
    const auto bw_limit = config_value(IB_WRITE_SECTION, "bw_limit");
    // A missing limit and the exact text "0" both ask for a derived threshold. "0.0" is parsed
    // further down instead and gives a threshold of 0.
    if (!bw_limit || *bw_limit == "0") {
        const std::string &first = host_list.front();
        const auto rate_text = find_host_rate(detailed_log(), first);
        const auto rate = rate_text ? parsed_number(*rate_text) : std::nullopt;
        if (rate) {
            // A rate of 400 gives 400 * 7 / 80 = 35 GB/s. The first host's record sets the one
            // threshold that all pairs are judged by.
            threshold = *rate * 7 / 80;
        } else if (!bw_limit) {
            // Without a link rate no threshold can be derived: every figure passes, and the
            // operator is told so. A configured "0" asked for that and stays 0 in silence.
            logger.logf(WARNING, "未找到 {} 的RDMA bandwidth记录，无法得出带宽阈值，阈值按0处理", first);
        }
    } else {
        const auto value = parsed_number(*bw_limit);
        if (!value) fail(fmt::format("配置项{}->{}的值{}不是数字，测试无法进行", IB_WRITE_SECTION, "bw_limit", *bw_limit));
        threshold = *value;
    }
    // _post_run compares in MB: 35 GB/s becomes 35840, and a configured 12.5 becomes 12800.
    test_bw_limit_ = threshold * 1024;
    logger.logf(DEBUG, "ib_write_bw 带宽阈值为{} MB", float_text(test_bw_limit_));
}

bool IB_Write_Test::single_test() const {
    return host_list.size() == 1 && host_list.front() == "127.0.0.1";
}

std::vector<long long> IB_Write_Test::tool_check_statuses() {
    // Every host at once, each on a shell of its own with its lines held; the lines, and a
    // host's error, come out in host order. The local host keeps the one local session, in this
    // thread.
    const auto local = [](const std::string &host) { return host == "localhost" || host == "127.0.0.1"; };
    const std::string command = tool_check_command(tool_.test_exec);
    std::vector<long long> status(host_list.size(), 0);
    std::vector<Held_Lines> held(host_list.size());
    std::vector<std::exception_ptr> errors(host_list.size());
    {
        ThreadPool pool(run_fan_out_width(host_list.size()));
        for (std::size_t i = 0; i < host_list.size(); ++i) {
            if (local(host_list[i])) continue;
            pool.submit([this, i, &command, &status, &held, &errors] {
                Exec_Context ctx;
                ctx.held = &held[i];
                try {
                    status[i] = remote_exec_and_check_res(host_list[i], command, ctx);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
    }
    for (std::size_t i = 0; i < host_list.size(); ++i) {
        if (local(host_list[i])) {
            Exec_Context ctx;
            status[i] = remote_exec_and_check_res(host_list[i], command, ctx);
        }
        held[i].release(logger);
        if (errors[i]) std::rethrow_exception(errors[i]);
        if (status[i] != 0) break;  // the hosts after it are not the test's concern
    }
    return status;
}

void IB_Write_Test::_run_test() {
    swept_.reset();
    try {
        const auto status = tool_check_statuses();
        for (std::size_t i = 0; i < host_list.size(); ++i) {
            const std::string &host = host_list[i];
            if (status[i] == 0) continue;
            const std::string error = fmt::format("[{}] 未找到可执行文件{}", host, tool_.test_exec);
            logger.log(ERROR, error);
            logger.log(INFO, "可修改配置文件advanced_config.ini中ib_write->test_exec项，指定测试程序路径");
            // Alone the block is the whole file; beside other groups' blocks it ends its line.
            post_result("ib_write_bw 测试: 异常 [FAIL] \n" + error + (auto_test_ ? "\n" : ""));
            terminate_test_ = true;
            return;
        }
        if (host_list.size() <= 1 && !single_test()) {
            logger.log(INFO, "测试节点数小于2，无需测试");
            skip_ = true;
            return;
        }
        if (single_test())
            run_single_host();
        else if (use_gpu_)
            gpu_test();
        else
            cpu_test();
        logger.log(DEBUG, "ib_write_bw 测试结束" + std::string(15, ' '));
    } catch (const std::exception &e) {
        logger.logf(WARNING, "有节点运行ib_write测试失败，错误原因：{} 请检查日志", e.what());
        logger.logf(DEBUG, "ib_write测试失败详情：{}", e.what());
    }
    local_session_.reset();
}
