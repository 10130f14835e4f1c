// The fatal end, the end after an uncaught error, and the end by a signal.
#include "run/run_end.h"

#include <fmt/format.h>

#include "base/list_utils.h"
#include "log/log_dir.h"
#include "report/run_report.h"
#include "run/remote_env.h"
#include "ui/console.h"

// The limit bounds the wait, not the work: hosts still busy when it runs out come back in
// `unfinished`. That list alone decides the return value, so a host whose removal failed outright
// is logged but still gives true.
bool clean_up_end(Logger &logger, const std::string &log_dir, int status, std::chrono::milliseconds limit) {
    const Block_Removal removal = remove_written_blocks(limit, {});
    for (const auto &[host, reason] : removal.failed)
        logger.logf(ERROR, "[{}] 删除远程环境变量失败！错误为：{}", host, reason);
    // The limit is shown in whole seconds, cut down: the default shows 30, and 1500 ms would show
    // 1.
    for (const auto &host : removal.unfinished)
        logger.logf(ERROR, "[{}] 删除远程环境变量失败！错误为：{}",
                    host, fmt::format("{}秒内未完成", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    if (!removal.cleaned.empty())
        logger.logf(DEBUG, "已从远程服务器的bashrc文件中删除添加的环境变量：{}", format_list(removal.cleaned));
    // After the removal, so that a host left with its block is among the report's items.
    run_report().finish(status);
    release_unused_claim();
    batch_remove_caret_m(log_dir);
    return removal.unfinished.empty();
}

bool end_after_error(Logger &logger, const std::string &log_dir, std::string_view error) {
    logger.logf(ERROR, "程序异常结束，错误为：{}", error);
    return clean_up_end(logger, log_dir, 1);
}

int end_by_signal(End_Signal signal, Logger *logger, const std::string &log_dir, const Signal_End &how) {
    const bool interrupt = signal == End_Signal::interrupt;
    console_write(how.out, interrupt ? std::string("\n收到CTRL C, 程序准备退出...\n")
                                     : fmt::format("\n收到{}信号, 程序准备退出...\n", end_signal_name(signal)));
    if (how.restore_echo) how.restore_echo();
    if (logger) logger->logf(DEBUG, "收到{}信号，程序退出", end_signal_name(signal));

    close_written_blocks();
    // With no host recorded, the removal and its messages are skipped and the end goes straight to
    // the log files.
    if (!written_blocks().hosts.empty()) {
        console_write(how.out, interrupt ? "正在删除节点上的环境变量（再次按CTRL C跳过）...\n"
                                         : "正在删除节点上的环境变量...\n");
        const Block_Removal removal = remove_written_blocks(how.limit, how.another_signal);
        // `left` joins the two ways a host can keep its block: still at work when the waiting
        // ended, or failed with a reason. The reasons are dropped here, and the messages carry the
        // host names alone.
        Host_Group left = removal.unfinished;
        for (const auto &failure : removal.failed) left.push_back(failure.first);
        // A wait cut short by a further signal is told apart from hosts left over by the limit or
        // by a failure, which take the second message.
        if (removal.stopped)
            console_write(how.out, fmt::format("已跳过删除环境变量，以下节点的~/.bashrc中仍有环境变量：{}\n",
                                               format_list(left)));
        else if (!left.empty())
            console_write(how.out, fmt::format("以下节点的环境变量未能删除，请检查其~/.bashrc：{}\n", format_list(left)));
        if (logger && !left.empty())
            logger->logf(DEBUG, "未删除环境变量的节点：{}", format_list(left));
    }
    // The log files are closed before the carriage returns are removed from them, so nothing may
    // be logged from here on; the last message goes to `how.out`.
    if (logger) logger->close_files();
    release_unused_claim();
    batch_remove_caret_m(log_dir);
    console_write(how.out, "程序退出\n");
    return end_signal_status(signal);
}
