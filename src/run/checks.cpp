// Start-of-run checks: duplicate instance, sudo, library path, required commands.
#include "run/checks.h"

#include "base/exit_request.h"
#include "log/logger.h"
#include "platform/process.h"
#include "ui/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

// Compares by name only. The caller and its parent are passed over first, so a launcher that
// carries the same name does not count as a second copy. An empty table gives false.
bool another_instance_running(const std::vector<Process_Info> &processes, const std::string &prog, int self_pid,
                              int parent_pid) {
    for (const auto &p : processes) {
        if (p.pid == self_pid || p.pid == parent_pid) continue;
        // On Linux, kernel threads and zombies have an empty command line; they are not running
        // copies of the tool.
        if (p.cmdline.empty()) continue;
        if (p.cmdline.find("--connect") != std::string::npos) continue;
        // A substring match: with prog "abc", a process named "abc_helper" counts too, and an
        // empty prog would match the first process that gets this far.
        if (p.name.find(prog) != std::string::npos) return true;
    }
    return false;
}

void check_running_by_process_name(Logger &logger) {
    if (another_instance_running(list_processes(), get_qk_vorn_name(), getpid(), getppid()))
        logger.log(WARNING, "当前环境有多个该工具实例正在运行，请确保同一时刻只有一个实例运行！");
}

// SUDO_UID must be a whole decimal number other than 0: "1000" gives true, while "0", "10x", an
// empty value or a missing variable gives false.
bool is_sudo_not_root() {
    if (geteuid() != 0) return false;
    const char *uid = std::getenv("SUDO_UID");
    if (!uid || !*uid) return false;
    char *end = nullptr;
    long value = std::strtol(uid, &end, 10);
    if (*end != '\0') return false;
    return value != 0;
}

void use_system_lib(Logger &logger) {
    auto env = [](const char *name) {
        const char *v = std::getenv(name);
        return v ? std::string(v) : std::string("None");
    };
    logger.logf(DEBUG, "LD_LIBRARY_PATH:{}", env("LD_LIBRARY_PATH"));
    logger.logf(DEBUG, "LD_LIBRARY_PATH_ORIG:{}", env("LD_LIBRARY_PATH_ORIG"));
    const char *orig = std::getenv("LD_LIBRARY_PATH_ORIG");
    if (orig && *orig) {
        // Changes this process's own environment, so only children started after this call inherit
        // the value.
        setenv("LD_LIBRARY_PATH", orig, 1);
        logger.log(DEBUG, "set LD_LIBRARY_PATH to LD_LIBRARY_PATH_ORIG");
    } else {
        setenv("LD_LIBRARY_PATH", "", 1);
        logger.log(DEBUG, "set LD_LIBRARY_PATH to empty string");
    }
}

void check_basic_execution_env(Logger &logger, const std::string &cmd) {
    auto result = run_process({"which", cmd}, ChildEnv::inherit());
    logger.logf(DEBUG, "检查 {} 命令是否可用...", cmd);
    if (result.status != 0) {
        logger.logf(ERROR, "命令 {} 未找到, 请在所有节点安装后重试!", cmd);
        throw Exit_Request(1);
    }
    logger.log(DEBUG, "OK");
}
