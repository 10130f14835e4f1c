// reset_known_host: the run's known-hosts file, and forgetting hosts' keys in it (ssh-keygen).
#include "run/host_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/exit_request.h"
#include "base/trim.h"
#include "global_var.h"
#include "log/logger.h"
#include "platform/process.h"

namespace {

constexpr std::chrono::seconds kKeygenLimit{30};

// Opens or creates the file without following a link, private to the user whatever mode it had.
bool make_private_file(const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

RunResult keygen(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ssh-keygen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, ChildEnv::inherit(), kKeygenLimit);
}

[[noreturn]] void forget_failed(Logger &logger, const std::string &host, const RunResult &result) {
    const std::string why(trim(result.err.empty() ? result.out : result.err));
    logger.logf(ERROR, "[{}] 忘记SSH主机密钥失败：{}", host,
                why.empty() ? "ssh-keygen返回" + std::to_string(result.status) : why);
    throw Exit_Request(1);
}

// Removes every key recorded for the host; true when there was one. ssh-keygen keeps the former
// contents as "{file}.old": forgotten means gone, so that copy goes too.
bool forget_host(Logger &logger, const std::string &file, const std::string &host) {
    bool found = false;
    for (const auto &name : known_host_names(host)) {
        const RunResult lookup = keygen({"-F", name, "-f", file});
        if (lookup.status == 1) continue;  // nothing recorded under this name
        if (lookup.status != 0) forget_failed(logger, host, lookup);
        found = true;
        const RunResult removed = keygen({"-R", name, "-f", file});
        logger.logf(DEBUG, "[{}] ssh-keygen -R {} -f {}, returncode:{}, stdout:{}, stderr:{}", host, name, file,
                    removed.status, trim(removed.out), trim(removed.err));
        if (removed.status != 0) forget_failed(logger, host, removed);
    }
    if (found) {
        ::unlink((file + ".old").c_str());
        ::chmod(file.c_str(), 0600);
    }
    return found;
}

}  // namespace

std::string known_hosts_path(const std::string &log_dir) {
    return log_dir + "/known_hosts";
}

std::vector<std::string> known_host_names(const std::string &host) {
    return {host, "[" + host + "]:2222"};
}

void reset_known_host(Logger &logger, const std::string &log_dir, const std::vector<std::string> &forget) {
    const std::string file = known_hosts_path(log_dir);
    std::string error;
    if (!make_private_file(file, error)) {
        logger.logf(ERROR, "无法创建SSH主机密钥文件{}：{}", file, error);
        throw Exit_Request(1);
    }
    global_var.known_hosts_file = file;
    logger.logf(DEBUG, "SSH主机密钥记录在{}（不读写~/.ssh/known_hosts）", file);
    for (const auto &host : forget) {
        if (forget_host(logger, file, host))
            logger.logf(INFO, "[{}] 已忘记记录的SSH主机密钥，本次登录时记录节点现在的密钥", host);
        else
            logger.logf(INFO, "[{}] 没有记录的SSH主机密钥", host);
    }
}
