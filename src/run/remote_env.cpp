// The environment block: its text, writing it on every host and removing it again.
#include "run/remote_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "base/exit_request.h"
#include "base/reply.h"
#include "global_var.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"
#include "ui/console.h"
#include "utils/log_dir.h"
#include "utils/run_report.h"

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

std::optional<std::string> slow_host_warning(const std::string &host, double seconds) {
    if (!(seconds > 5.0)) return std::nullopt;
    return fmt::format("[{}] 设置远程环境变量耗时较长[{:.1f}秒]，请检查原因！", host, seconds);
}

namespace {

// Returns the seconds the host took, login included.
double write_block(Logger &logger, const std::string &host, const std::string &user_name, const std::string &passwd,
                   const std::string &qora_path) {
    const auto start = std::chrono::steady_clock::now();
    auto session = make_session();
    wrap_login(*session, host, user_name, passwd);
    const std::string listing = send_command(*session, "ls " + qora_path + "/");
    if (trim(listing).find("No such file or directory") != std::string_view::npos) {
        logger.logf(ERROR, "[{}] QORA_PATH:{}, 未找到QORA，请正确设置QORA_PATH", host, qora_path);
        throw Exit_Request(1);
    }
    send_command(*session, env_block_command(qora_path));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void set_test_env(const Run_Context &run, std::FILE *out) {
    Logger &logger = run.logger;
    if (global_var.no_qora) return;
    const std::string qora_path = global_var.QORA_PATH;
    require_plain_qora_path(logger, qora_path);
    for (const auto &host : run.hosts) {
        double seconds = 0;
        try {
            seconds = write_block(logger, host, run.user_name, run.passwd, qora_path);
        } catch (const Login_Error &e) {
            logger.logf(ERROR, "[{}] 设置远程环境变量失败！错误为：{}", host, e.what());
            throw Exit_Request(1);
        } catch (const Session_Error &e) {
            logger.logf(ERROR, "[{}] 设置远程环境变量失败！错误为：{}", host, e.what());
            throw Exit_Request(1);
        }
        if (auto warning = slow_host_warning(host, seconds)) {
            logger.log(WARNING, *warning);
            print_runtime_env(host, run.user_name, run.passwd);
        }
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
    for (const auto &host : run.hosts) {
        try {
            auto session = make_session();
            wrap_login(*session, host, run.user_name, run.passwd);
            send_command(*session, CLEAR_ENV_COMMAND);
        } catch (const std::exception &e) {
            // One unreachable host must not keep the blocks on the others.
            run.logger.logf(ERROR, "[{}] 删除远程环境变量失败！错误为：{}", host, e.what());
            all_cleaned = false;
        }
    }
    return all_cleaned;
}

void clear_test_env_exit(const Run_Context &run, int exit_code) {
    const bool all_cleaned = clear_test_env(run);
    run.logger.log(DEBUG, "已从远程服务器的bashrc文件中删除添加的环境变量");
    const int status = exit_code == 0 && !all_cleaned ? 1 : exit_code;
    // After the clean-up, so a host that could not be cleaned is among the report's items.
    run_report().finish(status);
    batch_remove_caret_m(get_real_home() + "/inspector_logs");
    throw Exit_Request(status);
}
