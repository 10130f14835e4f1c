// VCOLL_Perf_Test: the run of the test, its settings, the launch prefix and the verdicts.
#include "testcase/vcoll_perf.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "base/file_io.h"
#include "base/list_utils.h"
#include "base/program_path.h"
#include "base/str_to_int.h"
#include "global_var.h"
#include "parse/vcoll_perf.h"
#include "report/test_figures.h"
#include "testcase/vcoll_perf_verdict.h"
#include "ui/spinner.h"

namespace {

// Names both the configuration section and the test's log directory, so changing it moves both.
constexpr const char *VCOLL_SECTION = "vcoll_perf";
constexpr const char *MPI_EXE = "$QORA_PATH/ompi/bin/mpirun";  // expanded by the remote shell

// Instances of the diagnosis judge their groups at the same time and share the summary file.
std::mutex summary_mutex;

}  // namespace

// Settings are not read here but in _pre_run, so a bad one fails inside the test's frame and not
// during construction.
VCOLL_Perf_Test::VCOLL_Perf_Test(const Run_Context &run, std::string cluster_type)
    : Run_Test_Base(run), cluster_type_(std::move(cluster_type)) {
    logger.log(DEBUG, "准备执行VCOLL Perf测试");
}

// The mode is stored first because _post_run depends on it. Settings are read before the spinner
// starts, and verdicts are logged after it has stopped. An exception from _run_test stops the
// spinner and goes on to the caller, so no verdicts or summary are written then.
bool VCOLL_Perf_Test::execute_test(bool auto_test) {
    auto_test_ = auto_test;
    _pre_run();
    Spinner spinner("vcoll_perf测试中");
    spinner.start();
    try {
        _run_test();
    } catch (...) {
        spinner.stop();
        throw;
    }
    spinner.stop();
    _post_run();
    logger.logf(INFO, "vcoll_perf测试日志路径：{}", log_dir);
    // Comes after _post_run, because the group verdicts judged there can still set error_occur_.
    if (auto_test_ && error_occur_) check_launcher_refusal();
    return !error_occur_;
}

// The order matters: read_settings assigns test_env_, to which the NIC option is then appended,
// and build_launch_prefix needs the time limit and mpi_env_ it has read.
void VCOLL_Perf_Test::_pre_run() {
    use_test_dir(VCOLL_SECTION);
    read_settings();
    // The compute NICs the library may use: those the discovery found on the launch host.
    const auto nics = global_var.mlx_list();
    // The empty check guards front(), which is undefined on an empty list. No hosts, no entry for
    // the launch host and an empty entry all end in the plain mlx5 setting.
    const auto entry = host_list.empty() ? nics.end() : nics.find(host_list.front());
    const std::string list = entry == nics.end() ? "" : entry->second;
    if (list.empty())
        test_env_ += " -x VCOLL_IB_HCA=mlx5";
    else
        test_env_ += fmt::format(" -x VCOLL_IB_HCA=\"{}\"", without_double_quotes(list));
    build_launch_prefix();
}

// Stops at the first value it refuses, since fail throws; the members after it then keep their
// earlier contents.
void VCOLL_Perf_Test::read_settings() {
    test_exec_ = program_config(VCOLL_SECTION, "test_exec", "");
    executable_ = program_word(test_exec_);
    const std::string group_size = whole_number_config(VCOLL_SECTION, "node_per_group");
    // whole_number_config lets "0" through, so it is refused here, before the cast to an unsigned
    // size.
    const auto size = str_to_int(group_size);
    if (!size || *size < 1)
        fail(fmt::format("配置项{}->{}的值{}不是正整数，测试无法进行", VCOLL_SECTION, "node_per_group", group_size));
    test_group_size_ = static_cast<std::size_t>(*size);
    test_to_ = whole_number_config(VCOLL_SECTION, "to_limit");
    // Kept as text for the command line and limited to nine characters, so 999999999 is the
    // largest value. Leading zeros count: "0000000001" is refused although it means 1.
    if (!str_to_int(test_to_) || test_to_.size() > 9)
        fail(fmt::format("配置项{}->{}的值{}过大，测试无法进行", VCOLL_SECTION, "to_limit", test_to_));
    test_bw_limit_ = required_config(VCOLL_SECTION, "bw_limit");
    // Zero is accepted and means no limit: _post_run records a limit only when it is above zero.
    if (!read_bandwidth(test_bw_limit_) || *read_bandwidth(test_bw_limit_) < 0)
        fail(fmt::format("配置项{}->{}的值{}不是数字，测试无法进行", VCOLL_SECTION, "bw_limit", test_bw_limit_));
    mpi_env_ = without_double_quotes(required_config(VCOLL_SECTION, "mpi_env"));
    test_param_ = without_double_quotes(required_config(VCOLL_SECTION, "test_param"));
    test_env_ = without_double_quotes(required_config(VCOLL_SECTION, "test_env"));
    // Slots per host: the node's GPUs as configured, 8 when that is not a positive whole number.
    const auto gpus = config_value(VCOLL_SECTION, "gpu_per_node");
    const auto count = gpus && is_whole_number(*gpus) ? str_to_int(*gpus) : std::nullopt;
    // A bad value here falls back instead of failing the test: "0", "abc" and the five-character
    // "10000" all give 8, while "04" is normalized to "4". The size is read only once `count`
    // holds a value, which implies that `gpus` is set.
    slots_ = count && *count > 0 && gpus->size() <= 4 ? std::to_string(*count) : "8";
    parallel_groups_ = whole_number_config(VCOLL_SECTION, "parallel_groups", "0");
}

// Builds the part of the command that is the same for each group. With to_limit "300" it starts
// "timeout 300 $QORA_PATH/ompi/bin/mpirun", followed by mpi_env_ and the network options; with "0"
// the timeout is left out. Each piece ends in a space so that more can be appended.
void VCOLL_Perf_Test::build_launch_prefix() {
    mpi_cmd_ = test_to_ == "0" ? MPI_EXE : fmt::format("timeout {} {}", test_to_, MPI_EXE);
    mpi_cmd_ += " " + mpi_env_ + " ";
    // MPI's own TCP traffic stays on the management network of the launch host.
    std::string network;
    try {
        network = management_network(host_list.empty() ? "" : host_list.front(),
                                     config_value(VCOLL_SECTION, "net_mask").value_or(""));
    } catch (const std::invalid_argument &e) {
        error_occur_ = true;
        // An unset net_mask is named as the cause, because the exception text would only describe
        // the empty mask it was given.
        const std::string reason = config_value(VCOLL_SECTION, "net_mask") ? e.what() : "net_mask未设置";
        fail(fmt::format("IP/net_mask配置错误，请检查配置文件！{}", reason));
    }
    mpi_cmd_ += fmt::format("-mca btl_tcp_if_include {0} -mca oob_tcp_if_include {0} ", network);
    // Hands the ssh port to the remote logins mpirun makes itself, which would otherwise use ssh's
    // own default.
    if (global_var.in_docker) mpi_cmd_ += fmt::format("-mca plm_rsh_args \"-p {}\" ", global_var.ssh_port);
}

// Judges the log files in list order, with group_hosts_ matched by index. An unreadable file is
// read as empty text and still goes through the verdict.
void VCOLL_Perf_Test::_post_run() {
    std::string summary;
    for (std::size_t i = 0; i < log_file_list_.size(); ++i) {
        const std::string &file = log_file_list_[i];
        const auto reading = read_vcoll_group(read_file(file).value_or(""));
        if (reading.row) {
            logger.logf(DEBUG, "1G all line:{}", *reading.row);
            logger.logf(DEBUG, "1G all line array:{}", format_list(reading.fields));
        }
        const auto verdict = vcoll_verdict(reading, test_to_, test_bw_limit_, file);
        const auto limit = read_bandwidth(test_bw_limit_);
        // Recorded before the missing-verdict check below, so that an unjudged group still appears
        // among the figures, as passed and without a message.
        all_test_figures.add_group({.hosts = i < group_hosts_.size() ? group_hosts_[i] : std::vector<std::string>{},
                                    .figure = reading.bus_bw,
                                    .limit = limit && *limit > 0 ? limit : std::nullopt,
                                    .passed = !verdict || !verdict->failed,  // no verdict: unjudged success
                                    .message = verdict ? verdict->message : "",
                                    .diagnosis = auto_test_});
        if (!verdict) continue;
        logger.log(verdict->level, verdict->message);
        // Only ever set in this loop, so one failed group fails the test whatever the later ones
        // give.
        if (verdict->failed) error_occur_ = true;
        if (verdict->summary) summary += *verdict->summary + "\n";
    }
    const std::string summary_file = log_dir + "/result";
    {
        // Instances of the diagnosis add their groups' lines; a run of the test alone replaces
        // the summary of the run before.
        std::lock_guard lock(summary_mutex);
        // The lines were collected first and are written in one call under the lock, so the groups
        // of one instance stay together. A failed write only warns and leaves the test's result as
        // it is.
        const bool written = auto_test_ ? append_file(summary_file, summary) : write_file(summary_file, summary);
        if (!written) logger.logf(WARNING, "写入{}失败", summary_file);
    }
    logger.logf(INFO, "测试结果保存至：{}", summary_file);
}
