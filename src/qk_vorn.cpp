// Entry point: parses the options, prepares logging, drives the run, and is the one place that
// turns fatal conditions into exit statuses.
#include "base/exit_request.h"
#include "base/ini.h"
#include "base/reply.h"
#include "base/trim.h"
#include "executor/host_key_report.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "log/log_dir.h"
#include "log/logger.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "remote/session_factory.h"
#include "remote/ssh_masters.h"
#include "report/run_report.h"
#include "run/checks.h"
#include "run/connections.h"
#include "run/container.h"
#include "run/container_sshd.h"
#include "run/host_keys.h"
#include "run/operator_terminal.h"
#include "run/options.h"
#include "run/phases.h"
#include "run/report_changes.h"
#include "run/skipped_hosts.h"
#include "run/slurm_drain.h"
#include "run/run_end.h"
#include "settings/config_lookup.h"
#include "settings/credentials.h"
#include "ui/console.h"

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set by the first end signal's handler, or by the run when it is over: whoever sets it first
// ends the program, so a second signal does not start the handler again and the handler never
// uses the logger after the run has let it go.
std::atomic<bool> prevent_reentrant{false};
// The run's logger, for the handler to record the interruption; null before and after the run.
std::atomic<Logger *> signal_logger{nullptr};

// Lends the run's logger to the end-signal handler for the scope's lifetime. At the end of the
// scope a handler already at work is let finish: it ends the process itself.
class Logger_For_Signals {
  public:
    explicit Logger_For_Signals(Logger &logger) { signal_logger = &logger; }
    ~Logger_For_Signals() {
        if (prevent_reentrant.exchange(true))
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        signal_logger = nullptr;
    }
    Logger_For_Signals(const Logger_For_Signals &) = delete;
    Logger_For_Signals &operator=(const Logger_For_Signals &) = delete;
};

// One login with the account, as the account check needs it: nothing, or the failure text. A
// refused host key ends the run here with its own message, whatever account is tried.
std::optional<std::string> login_with_session(Logger &logger, const Account &account, const std::string &host) {
    auto session = make_session();
    try {
        wrap_login(*session, host, account.user_name, account.password);
    } catch (const Login_Error &e) {
        if (report_host_key_change(logger, host, e)) throw Exit_Request(1);
        return std::string(e.what());
    } catch (const Session_Error &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Runs once, on the signal watcher thread, and ends the process: 0 after Ctrl-C, 128 + the
// signal's number after SIGTERM or SIGHUP. A further signal while it works skips the removal of
// the environment blocks.
void exit_handler(End_Signal signal) {
    if (prevent_reentrant.exchange(true)) return;
    Signal_End how;
    how.restore_echo = [] { restore_terminal_echo(); };
    how.another_signal = [] { return another_end_signal(std::chrono::milliseconds(0)); };
    int status = end_signal_status(signal);
    try {
        status = end_by_signal(signal, signal_logger.load(), get_real_home() + "/inspector_logs", how);
    } catch (...) {
        // Nothing may leave the watcher thread (that would abort the process); end anyway.
        restore_terminal_echo();
    }
    ssh_masters().abandon();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The end of a run that did not pass the normal end's removal of the blocks. When a host's
// removal is still at work at the limit, its thread must not outlive the logger: end at once.
int end_run(int status, bool cleaned_up) {
    if (!cleaned_up) {
        ssh_masters().abandon();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

std::string program_name(const char *argv0) {
    std::string name = argv0 ? argv0 : "qk-vorn";
    auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The run's table, claimed at once: a run started in the same second takes the next stamp, so
// no two runs share their table and reports.
std::string failed_items_path(Logger &logger, const std::string &log_dir) {
    try {
        return claim_stamped_path(log_dir, "FailedItems-", ".csv");
    } catch (const Stamp_Taken &e) {
        logger.logf(ERROR, "无法取得本次运行的时间戳：{}，请稍后重试", e.what());
        throw Exit_Request(1);
    }
}

// The options as parsed, for the run report: the -r list as the keys the run goes through.
nlohmann::json options_json(const Options &opts) {
    nlohmann::json tests = nlohmann::json::array();
    if (!opts.test_list.empty())
        for (const auto &piece : split(opts.test_list, ",")) tests.push_back(std::string(trim(piece, " ")));
    return {
        {"config_file_path", opts.config_file_path ? nlohmann::json(*opts.config_file_path) : nlohmann::json(nullptr)},
        {"test_list", tests},
        {"ip_lists", opts.ip_lists ? nlohmann::json(*opts.ip_lists) : nlohmann::json(nullptr)},
        {"debug", opts.debug},
        {"remote", !opts.local_test},
        {"skip_pre_check", opts.skip_pre_check},
        {"no_qora", opts.no_qora},
        {"auto_test", opts.auto_test},
        {"config_docker", opts.config_docker},
        {"skip_unreachable", opts.skip_unreachable},
        {"yes", opts.yes},
        {"forget_host_keys", opts.forget_host_keys ? nlohmann::json(*opts.forget_host_keys) : nlohmann::json(nullptr)},
        {"strict", opts.strict},
        {"baseline", opts.baseline ? nlohmann::json(*opts.baseline) : nlohmann::json(nullptr)},
        {"drain", opts.drain ? nlohmann::json(*opts.drain) : nlohmann::json(nullptr)},
        {"undrain", opts.undrain ? nlohmann::json(*opts.undrain) : nlohmann::json(nullptr)},
    };
}

int drive(const Options &opts, Logger &logger, const std::string &log_dir, long long start_time);

int run(int argc, char **argv) {
    const auto start_time = static_cast<long long>(std::time(nullptr));
    set_console_style(console_style_for(is_terminal(stdout), std::getenv("NO_COLOR")));
    const std::string prog = program_name(argv[0]);
    auto parsed = parse_args(prog, std::vector<std::string>(argv + 1, argv + argc));
    // Two reports side by side: no welcome, no log, no login.
    if (!parsed.exit_status && parsed.options.compare)
        return compare_reports(parsed.options.compare->at(0), parsed.options.compare->at(1));
    print_welcome();
    install_end_signal_handler(exit_handler);
    if (parsed.exit_status) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return *parsed.exit_status;
    }
    const Options &opts = parsed.options;

    global_var.init_paths(bin_path());
    set_answer_mode(opts.yes                ? Answer_Mode::yes
                    : is_terminal(stdin) ? Answer_Mode::operator_asked
                                         : Answer_Mode::defaults);
    Logger logger(INFO);
    Logger_For_Signals lend(logger);
    if (opts.debug) {
        logger.set_level(DEBUG);
        global_var.debug_mode = true;
    }
    if (!opts.test_list.empty()) global_var.run_performance_test = true;
    if (opts.auto_test) global_var.auto_test = true;
    if (opts.no_qora) global_var.no_qora = true;
    global_var.skip_pre_check = opts.skip_pre_check;
    global_var.strict = opts.strict;

    auto [log_dir, detailed_log] = init_log_dir(logger);
    logger.set_log_file(detailed_log);
    // The run report is written once: at the end of the run (clear_test_env_exit) or here, at a
    // fatal end that did not pass there; nothing before the failed-items table is named. Every
    // way out of the run ends here in order, with the blocks removed where they were written.
    try {
        return drive(opts, logger, log_dir, start_time);
    } catch (const Config_Error &e) {
        logger.log(ERROR, e.what());
        return end_run(1, clean_up_end(logger, log_dir, 1));
    } catch (const Exit_Request &e) {
        return end_run(e.status(), clean_up_end(logger, log_dir, e.status()));
    } catch (const std::exception &e) {
        return end_run(1, end_after_error(logger, log_dir, e.what()));
    } catch (...) {
        return end_run(1, end_after_error(logger, log_dir, "unknown error"));
    }
}

// Everything after the log is ready: environment checks, configuration, account, phases.
int drive(const Options &opts, Logger &logger, const std::string &log_dir, long long start_time) {

    if (opts.config_docker) {
        SSHInstaller().run();
        return 0;
    }
    is_in_docker(logger);
    global_var.res_table_file = failed_items_path(logger, log_dir);
    run_report().start(logger, report_path_for(global_var.res_table_file), options_json(opts), start_time);
    if (opts.baseline) load_baseline(logger, *opts.baseline);
    check_running_by_process_name(logger);
    if (is_sudo_not_root())
        logger.log(WARNING, "使用sudo权限，需要额外配置root账户的免密和环境变量，不然会导致运行失败");
    logger.log(INFO, "开始执行集群状态巡检");
    if (answer_mode() == Answer_Mode::defaults)
        logger.log(DEBUG, "标准输入不是终端：运行中的询问不等待输入，按默认回答");
    else if (answer_mode() == Answer_Mode::yes)
        logger.log(DEBUG, "--yes：运行中的询问均回答y，不等待输入");
    logger.logf(DEBUG, "collect dmesg: {}.", Global_Var::collect_dmesg ? "True" : "False");

    const std::string config_file = get_config_file(logger, opts.config_file_path);
    use_system_lib(logger);
    check_basic_execution_env(logger, "ssh");
    global_var.local_test = opts.local_test;
    logger.log(INFO, global_var.local_test ? "开始单机通用基础测试" : "开始集群通用基础测试");

    const Terminal_Io terminal = operator_terminal();
    Run_Account configured = check_configs(logger, config_file, terminal);
    Options run_options = opts;
    if (opts.undrain) {
        // Exactly the hosts this tool drained, with the tests their reasons name.
        auto undrain = select_undrain_hosts(logger, configured.hosts, configured.host_names);
        configured.hosts = std::move(undrain.hosts);
        run_options.test_list = std::move(undrain.test_list);
        global_var.run_performance_test = !run_options.test_list.empty();
    }
    run_report().set_hosts(configured.hosts, configured.host_names);
    for (const auto &[address, name] : configured.host_names) global_var.host_addresses[name] = address;
    std::vector<std::string> forget;  // --forget_host_keys: the hosts named, or every host
    if (opts.forget_host_keys) forget = opts.forget_host_keys->empty() ? configured.hosts : *opts.forget_host_keys;
    reset_known_host(logger, log_dir, forget);
    configure_connections(logger, config_file, configured.hosts.size());
    const Login_Attempt login = [&](const Account &tried, const std::string &host) {
        return login_with_session(logger, tried, host);
    };
    const Skip_Policy skip = read_skip_policy(logger, config_file, opts.skip_unreachable);
    const std::string first = account_check_host(logger, configured, skip, login);
    const Account account = check_credential(logger, configured.account, first, login,
                                             [&] { return get_credential_from_input(logger, terminal); });
    run_phases(Run_Context{logger, account.user_name, account.password, configured.hosts, log_dir, config_file},
               run_options);
}

}  // namespace

int main(int argc, char **argv) {
    int status = 0;
    // Errors before the log exists (or while the run is ended) have no log to go to.
    try {
        status = run(argc, argv);
    } catch (const Exit_Request &e) {
        status = e.status();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "程序异常结束，错误为：%s\n", e.what());
        status = 1;
    } catch (...) {
        std::fputs("程序异常结束，错误为：unknown error\n", stderr);
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
