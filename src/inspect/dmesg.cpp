// Multi_Executor kernel-log watch: mark how far each host's kernel log reaches before the work,
// collect what was logged during the run, and look for NIC links that flapped.
// Per host the file "{log directory}/dmesg/{host}" holds the line count, then the collected lines.
#include <filesystem>
#include <stdexcept>

#include "base/file_io.h"
#include "base/reply.h"
#include "executor/host_key_report.h"
#include "executor/multi_executor.h"
#include "parse/dmesg_analysis.h"
#include "remote/remote_command.h"
#include "remote/session_factory.h"

namespace {

std::string dmesg_dir(const std::string &log_dir) {
    std::string dir = log_dir + "/dmesg";
    std::filesystem::create_directories(dir);  // an existing folder is fine; failures throw
    return dir;
}

// Turns a failed write into an exception, which the callers' catch blocks log and turn into false.
void store(const std::string &path, std::string_view text) {
    if (!write_file(path, text)) throw std::runtime_error("cannot write " + path);
}

}  // namespace

bool Multi_Executor::_prepare_collect_dmesg(const std::string &host) {
    try {
        auto session = make_session();
        wrap_login(*session, host, context.user_name, context.passwd);
        const std::string line = "dmesg | wc -l";
        logger.logf(DEBUG, "[{}] _prepare_collect_dmesg执行：['{}']", host, line);
        const std::string count = reply_last_line(send_command(*session, line));
        store(dmesg_dir(context.log_dir) + "/" + host, count);
        return true;
    } catch (const std::exception &e) {
        // The first phase to log in to every host: a refused host key is named here, once.
        if (!report_host_key_change(logger, host, e))
            logger.logf(ERROR, "[{}] _prepare_collect_dmesg执行失败！错误为：{}", host, e.what());
        return false;
    }
}

// Uses the file twice: it reads the mark left by _prepare_collect_dmesg, then replaces it with the
// collected lines. A second collection therefore needs a new mark.
bool Multi_Executor::_collect_dmesg(const std::string &host) {
    try {
        auto session = make_session();
        wrap_login(*session, host, context.user_name, context.passwd);
        const std::string path = dmesg_dir(context.log_dir) + "/" + host;
        const auto marked = read_file(path);
        if (!marked) throw std::runtime_error("cannot read " + path);
        const auto count = to_int(*marked);
        if (!count) throw std::runtime_error("not a line count: '" + *marked + "'");
        // tail -n +K starts at line K itself, hence the one added: a mark of 120 gives +121, the
        // first line after the mark.
        const std::string line = "dmesg -T | tail -n +" + std::to_string(*count + 1);
        logger.logf(DEBUG, "[{}] _collect_dmesg执行：['{}']", host, line);
        const std::string reply = send_command(*session, line);
        // Tested before the write, so a reply without a line end leaves the mark in the file.
        if (reply.find("\r\n") == std::string::npos) throw std::runtime_error("the reply has no line end");
        store(path, reply_whole_output(reply));
        return true;
    } catch (const std::exception &e) {
        logger.logf(ERROR, "[{}] _collect_dmesg执行失败！错误为：{}", host, e.what());
        return false;
    }
}

// Works on the local file alone, without a session, so _collect_dmesg has to come first for the
// collected lines to be there.
bool Multi_Executor::_analyse_dmesg(const std::string &host) {
    const std::string path = context.log_dir + "/dmesg/" + host;
    const auto text = read_file(path);
    if (!text) {
        logger.logf(ERROR, "[{}] dmesg文件不存在", host);
        return false;
    }
    bool passed = true;
    for (const auto &link : analyse_link_events(decode_utf8(*text))) {
        logger.logf(DEBUG, "[{}] 检查网卡updow： {}", host, link.name);
        if (link.flapping()) {
            logger.logf(ERROR, "[{}] {}连接异常，请检查", host, link.name);
            // The loop goes on after a flapping link so that each one gets its own error line.
            passed = false;
        }
    }
    return passed;
}
