// P2P_Test: settings and thresholds, and the verdict per host.
#include "testcase/p2p.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/file_io.h"
#include "base/program_path.h"
#include "base/str_to_int.h"
#include "global_var.h"
#include "parse/inventory.h"
#include "report/test_figures.h"
#include "settings/config_lookup.h"
#include "ui/spinner.h"

namespace {

// Prepares a P2P bandwidth run and turns each host's log file into a verdict. execute_test goes
// through _pre_run, _run_test and _post_run in that order: the first fills the requirements, the
// time limit and the program word, the second leaves the hosts' log files in log_dir, and the
// third reads them back, judges them against the requirements and sets passed_.
constexpr const char *P2P_SECTION = "p2p";
// A wait beyond any run of the program; keeps the time arithmetic clear of overflow.
constexpr long long P2P_WAIT_SECONDS = 1000000;

// The host's judged figures go to the report.
void record_figures(const std::string &host, const P2P_Host_Analysis &analysis) {
    // The same three conditions decide the verdict in analyze_single_result: a host that was not
    // judged or met an error is recorded as failed, whatever its passed flag says.
    P2P_Matrix matrix{.test = "p2p", .host = host, .passed = analysis.judged && analysis.passed && !analysis.error,
                      .cells = {}};
    for (const auto &f : analysis.figures)
        matrix.cells.push_back({.source = fmt::format("GPU{}", f.gpu),
                                .destination = f.target,
                                .figure = figure_of(f.figure),
                                .figure_text = f.figure,
                                .limit_text = f.threshold,
                                .label = f.label,
                                .passed = f.passed,
                                .data_error = false});
    all_test_figures.add_p2p(std::move(matrix));
}

}  // namespace

P2P_Test::P2P_Test(const Run_Context &run) : Run_Test_Base(run) {
    logger.log(DEBUG, "准备执行p2p测试");
}

bool P2P_Test::execute_test(bool /*auto_test*/) {
    _pre_run();
    Spinner spinner("p2p测试中");
    spinner.start();
    _run_test();
    spinner.stop();
    _post_run();
    // Leaves the batch of overlapping instances now rather than when this object dies; otherwise a
    // later run would still find the batch open and add to the old file content.
    result_file_.reset();
    logger.logf(INFO, "p2p测试日志路径：{}", log_dir);
    return passed_;
}

// An empty host list, a missing inventory file or a missing key all give false, so _pre_run then
// picks the D2D limit by CPU or PCIe generation.
bool P2P_Test::is_KV71() const {
    if (host_list.empty()) return false;
    const std::string file = log_root + "/" + host_list.front() + "/topo/GPU0";
    if (!std::filesystem::exists(file)) return false;
    const auto vendor = get_config(file, "GPU", "VENDER");
    const auto device = get_config(file, "GPU", "DEVICE");
    return vendor && device && gpu_model_matches(Gpu_Model::KV71, *vendor, *device);
}

void P2P_Test::_pre_run() {
    use_test_dir(P2P_SECTION);
    result_file_ = std::make_unique<P2P_Result_File>(log_dir + "/result");
    const std::string pcie_gen = config_value("global", "pcie_gen").value_or("");
    const bool hygon = global_var.cpu_mode.find("Hygon") != std::string::npos;
    requirements_.kv71 = is_KV71();
    // KV71 goes before Hygon, and Hygon before the PCIe generation. With pcie_gen "5" and neither
    // of the two, the key is d2d_bw_limit_pcie_gen5.
    const std::string d2d_key = requirements_.kv71 ? "d2d_bw_limit_kv71"
                                : hygon            ? "d2d_bw_limit_hygon"
                                                   : "d2d_bw_limit_pcie_gen" + pcie_gen;
    // The GPU model plays no part here: KV71 GPUs on a Hygon CPU take d2d_bw_limit_kv71 above but
    // d2h_bw_limit_hygon here.
    const std::string d2h_key = hygon ? "d2h_bw_limit_hygon" : "d2h_bw_limit_pcie_gen" + pcie_gen;

    const auto limit = str_to_int(whole_number_config(P2P_SECTION, "to_limit"));
    // Text that gives no number falls back to the longest wait, and a larger number is cut to it:
    // 2000000 becomes 1000000.
    to_limit_ = std::chrono::seconds(std::min(limit.value_or(P2P_WAIT_SECONDS), P2P_WAIT_SECONDS));

    requirements_.d2d = P2P_DEFAULT_D2D;
    if (auto value = config_value(P2P_SECTION, d2d_key)) {
        auto list = parse_d2d_requirements(*value);
        // The line after this check dereferences list, so it relies on fail not returning.
        if (!list)
            fail(fmt::format("配置项{}->{}的值{}不是7个以逗号分隔的整数，测试无法进行", P2P_SECTION, d2d_key, *value));
        requirements_.d2d = *list;
    }
    requirements_.d2h = config_value(P2P_SECTION, d2h_key).value_or(P2P_DEFAULT_D2H);

    test_exec_ = program_config(P2P_SECTION, "test_exec");
    program_ = program_word(test_exec_);
}

void P2P_Test::_post_run() {
    std::string result;
    passed_ = true;
    for (const auto &host : host_list) {
        // A failed host does not end the loop: every host gets its line, and one failure is enough
        // to make passed_ false.
        if (analyze_single_result(host)) {
            logger.logf(INFO, "[{}] p2p 测试: 正常 [PASS]", host);
            result += fmt::format("[{}] p2p 测试: 正常 [PASS]\n", host);
        } else {
            passed_ = false;
            logger.logf(ERROR, "[{}] p2p 测试: 异常 [FAIL]", host);
            result += fmt::format("[{}] p2p 测试: 异常 [FAIL]\n", host);
        }
    }
    // The lines of all hosts go in as one text, so those of an overlapping instance cannot land
    // between them.
    if (!result_file_->add(result)) logger.logf(WARNING, "写入{}失败", result_file_->path());
}

bool P2P_Test::analyze_single_result(const std::string &host) {
    const std::string path = host_file(host);
    const auto text = read_file(path);
    if (!text) {
        logger.logf(ERROR, "[{}] 分析p2p测试结果失败！日志文件{}不存在或无法读取", host, path);
        return false;
    }
    const auto analysis = analyze_p2p_host(host, *text, requirements_);
    // Recorded ahead of the error checks, so that the figures of a failed or unjudged host reach
    // the report too.
    record_figures(host, analysis);
    for (const auto &message : analysis.messages) logger.log(message.level, message.text);
    if (!analysis.failures.empty() && !append_file(path, analysis.failures)) logger.logf(WARNING, "写入{}失败", path);
    if (analysis.error) {
        logger.logf(ERROR, "[{}] 分析p2p测试结果失败！{}", host, *analysis.error);
        logger.logf(DEBUG, "[{}] 分析{}时出错：{}", host, path, *analysis.error);
        return false;
    }
    if (!analysis.judged) return false;
    if (!analysis.passed) {
        logger.logf(WARNING, "[{}] 有设备带宽不满足配置文件要求，请检查日志！", host);
        return false;
    }
    return true;
}
