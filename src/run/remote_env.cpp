// The environment block: its text, writing it on every host and removing it again.
#include "run/remote_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>

#include "base/exit_request.h"
#include "base/reply.h"
#include "executor/host_tables.h"
#include "global_var.h"
#include "log/log_dir.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"
#include "report/run_report.h"
#include "ui/console.h"

std::vector<std::pair<std::string, std::string>> env_block_variables(const std::string &qora_path) {
    return {
        {"QORA_PATH", qora_path},
        {"CUDA_PATH", "$QORA_PATH/tools/xl-bridge"},
        {"QKSHMEM_LIB_PATH", "$QORA_PATH/qkshmem/"},
        {"LD_LIBRARY_PATH",
         "$QKSHMEM_LIB_PATH/lib:$QORA_PATH/qkgdrcopy/lib/:$QORA_PATH/lib:$QORA_PATH/ompi/lib:"
         "$QORA_PATH/ucx/lib:$QORA_PATH/qkgpu_llvm/lib:$LD_LIBRARY_PATH"},
        {"OPAL_PREFIX", "$QORA_PATH/ompi"},
        {"PATH", "$CUDA_PATH/bin:$PATH"},
    };
}

std::string build_env_block(const std::string &qora_path) {
    std::string block = std::string(ENV_BLOCK_MARKER) + "\n";
    for (const auto &[name, value] : env_block_variables(qora_path))
        block += fmt::format("export {}=\"{}\"\n", name, value);
    block += fmt::format("# END_{}\n", ENV_BLOCK_MARKER);
    return block;
}

std::string env_block_command(const std::string &qora_path) {
    return "echo '" + build_env_block(qora_path) + "' >> ~/.bashrc";
}

bool is_plain_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '+' || c == '-';
    });
}

void require_plain_qora_path(Logger &logger, const std::string &qora_path) {
    if (is_plain_absolute_path(qora_path)) return;
    // The path goes into remote command lines (inside quotes and as an argument of ls), so only
    // plain characters are let through.
    logger.logf(ERROR, "QORA_PATH:{}, 不是有效的绝对路径（只允许字母、数字和 / . _ + -），请正确设置QORA_PATH",
                qora_path);
    throw Exit_Request(1);
}

std::optional<std::string> slow_host_warning(const std::string &host, double seconds, bool late) {
    if (!late && !(seconds > 5.0)) return std::nullopt;
    return fmt::format("[{}] 设置远程环境变量耗时较长[{:.1f}秒]，请检查原因！", host, seconds);
}

Tolerant_Reply send_tolerating_slowness(Session &session, std::string_view line) {
    session.send_line(line);
    if (session.wait_prompt()) return {session.text_before(), true, true};
    Tolerant_Reply reply{session.text_before(), false, false};
    // The next line must not be typed into a command that still runs.
    session.send_control('c');
    reply.at_prompt = session.wait_prompt();
    return reply;
}

namespace {

std::mutex record_mutex;
Written_Blocks record;
bool record_closed = false;

// False once the record is closed: the block must not be sent then.
bool note_block_sent(const std::string &host, const std::string &user_name, const std::string &passwd) {
    std::lock_guard lock(record_mutex);
    if (record_closed) return false;
    record.user_name = user_name;
    record.passwd = passwd;
    if (std::find(record.hosts.begin(), record.hosts.end(), host) == record.hosts.end()) record.hosts.push_back(host);
    return true;
}

struct Block_Write {
    double seconds = 0;
    bool late = false;      // some prompt was not back within the session's time-out
    bool answered = true;   // the session was back at its prompt at the end
};

// `writer` is the host that writes in this host's home: the host itself, or the first host of
// those sharing the home, which has written the block there already (the stack is still checked
// on every host: it is installed per node).
Block_Write write_block(Logger &logger, const std::string &host, const std::string &writer,
                        const std::string &user_name, const std::string &passwd, const std::string &qora_path) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto session = make_session();
    wrap_login(*session, host, user_name, passwd);
    const Tolerant_Reply listing = send_tolerating_slowness(*session, "ls " + qora_path + "/");
    // Only a whole listing is judged: a cut-off one proves nothing about the directory.
    if (listing.whole && trim(listing.text).find("No such file or directory") != std::string_view::npos) {
        logger.logf(ERROR, "[{}] QORA_PATH:{}, 未找到QORA，请正确设置QORA_PATH", host, qora_path);
        // This end keeps the blocks written on earlier hosts (the next run removes them with its
        // own), so the fatal end has none to remove.
        forget_written_blocks(written_blocks().hosts);
        throw Exit_Request(1);
    }
    if (!listing.at_prompt) return {elapsed(), true, false};
    if (writer != host) {
        logger.logf(DEBUG, "[{}] 与{}共享家目录，环境变量已由{}写入", host, writer, writer);
        return {elapsed(), !listing.whole, true};
    }
    // Noted before it is sent: the block may land even when its prompt does not come back.
    if (!note_block_sent(host, user_name, passwd)) return {elapsed(), !listing.whole, true};
    const Tolerant_Reply written = send_tolerating_slowness(*session, env_block_command(qora_path));
    return {elapsed(), !listing.whole || !written.whole, written.at_prompt};
}

void diagnose_slow_host(const Run_Context &run, const std::string &host, std::FILE *out,
                        const Slow_Host_Diagnostics &diagnose) {
    // The diagnostics only inform; whatever goes wrong in them must not end the run.
    try {
        if (diagnose)
            diagnose(host);
        else
            print_runtime_env(host, run.user_name, run.passwd);
    } catch (const std::exception &e) {
        console_write(out, fmt::format("诊断信息获取失败：{}\n", e.what()));
    }
}

}  // namespace

void set_test_env(const Run_Context &run, std::FILE *out, const Slow_Host_Diagnostics &diagnose) {
    Logger &logger = run.logger;
    if (global_var.no_qora) return;
    const std::string qora_path = global_var.QORA_PATH;
    require_plain_qora_path(logger, qora_path);
    for (const auto &host : run.hosts) {
        Block_Write write;
        try {
            write = write_block(logger, host, home_writer(host), run.user_name, run.passwd, qora_path);
        } catch (const Login_Error &e) {
            logger.logf(ERROR, "[{}] 设置远程环境变量失败！错误为：{}", host, e.what());
            throw Exit_Request(1);
        } catch (const Session_Error &e) {
            logger.logf(ERROR, "[{}] 设置远程环境变量失败！错误为：{}", host, e.what());
            throw Exit_Request(1);
        }
        if (auto warning = slow_host_warning(host, write.seconds, write.late)) {
            logger.log(WARNING, *warning);
            diagnose_slow_host(run, host, out, diagnose);
        }
        if (!write.answered) logger.logf(WARNING, "[{}] 节点无响应，远程环境变量可能未设置！", host);
    }
    logger.log(DEBUG, "已添加环境变量到远程服务器的bashrc文件");
    logger.log(INFO, "当前环境变量如下（未设置时使用默认值）");
    std::string listing;
    for (const auto &[name, value] : env_block_variables(qora_path))
        listing += fmt::format("{}{}={}\n", std::string(33, ' '), name, value);
    console_write(out, listing);
}

bool clear_test_env(const Run_Context &run) {
    bool all_cleaned = true;
    // The writers whose removal ran: a host sharing one of their homes has nothing left to remove.
    // When the writer could not be reached, the next host of its home removes the block instead.
    std::map<std::string, std::string> removed_by;  // writer -> the host whose removal ran there
    for (const auto &host : run.hosts) {
        const std::string writer = home_writer(host);
        if (auto done = removed_by.find(writer); done != removed_by.end()) {
            run.logger.logf(DEBUG, "[{}] 与{}共享家目录，环境变量由{}删除", host, done->second, done->second);
            continue;
        }
        try {
            auto session = make_session();
            wrap_login(*session, host, run.user_name, run.passwd);
            const auto start = std::chrono::steady_clock::now();
            if (!send_tolerating_slowness(*session, CLEAR_ENV_COMMAND).whole) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                run.logger.logf(WARNING, "[{}] 删除远程环境变量超时[{:.1f}秒]，请检查该节点~/.bashrc中的环境变量是否已删除！",
                                host, seconds);
            }
            removed_by.emplace(writer, host);
        } catch (const std::exception &e) {
            // One unreachable host must not keep the blocks on the others.
            run.logger.logf(ERROR, "[{}] 删除远程环境变量失败！错误为：{}", host, e.what());
            all_cleaned = false;
        }
    }
    // Every host has had its removal; what is left is reported above, not retried at exit.
    forget_written_blocks(run.hosts);
    return all_cleaned;
}

int run_end_status(int exit_code, bool all_cleaned, bool strict, bool error_recorded) {
    if (exit_code != 0) return exit_code;
    if (!all_cleaned) return 1;
    return strict && error_recorded ? ERRORS_RECORDED_STATUS : 0;
}

void clear_test_env_exit(const Run_Context &run, int exit_code) {
    run_report().begin_phase("删除远程环境变量");
    const bool all_cleaned = clear_test_env(run);
    run.logger.log(DEBUG, "已从远程服务器的bashrc文件中删除添加的环境变量");
    const int status =
        run_end_status(exit_code, all_cleaned, global_var.strict, global_var.strict && run_report().error_recorded());
    // After the clean-up, so a host that could not be cleaned is among the report's items.
    run_report().finish(status);
    release_unused_claim();
    batch_remove_caret_m(get_real_home() + "/inspector_logs");
    throw Exit_Request(status);
}

Written_Blocks written_blocks() {
    std::lock_guard lock(record_mutex);
    return record;
}

void close_written_blocks(bool closed) {
    std::lock_guard lock(record_mutex);
    record_closed = closed;
}

void forget_written_blocks(const std::vector<std::string> &hosts) {
    std::lock_guard lock(record_mutex);
    std::erase_if(record.hosts,
                  [&](const std::string &host) { return std::find(hosts.begin(), hosts.end(), host) != hosts.end(); });
}
