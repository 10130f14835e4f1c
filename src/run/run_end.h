// The ends of a run other than its last step: a fatal condition, an error that nobody caught, and
// the signals that end the program (Ctrl-C, SIGTERM, SIGHUP). Each leaves the nodes and the log
// directory as the normal end does: no environment block where the run wrote one, no carriage
// return in any log file.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/signals.h"

// How long the removal of the environment blocks may take at a fatal end.
inline constexpr std::chrono::seconds FATAL_CLEANUP_LIMIT{30};
// ... and at the end by a signal, which must stay quick.
inline constexpr std::chrono::seconds SIGNAL_CLEANUP_LIMIT{5};

// The clean-up of an end with `status` that did not pass the normal end's removal: the blocks
// removed from the hosts that got one (all at once, within `limit`; a host that fails or is not
// done is logged at ERROR), the run report written, the carriage returns removed from every file
// under `log_dir`. False when some host's removal was still at work at the limit: the caller must
// then end the process with _Exit.
bool clean_up_end(Logger &logger, const std::string &log_dir, int status,
                  std::chrono::milliseconds limit = FATAL_CLEANUP_LIMIT);

// An error that escaped the run: logs "程序异常结束，错误为：{error}" at ERROR, then the clean-up
// with status 1. Returns what clean_up_end returns.
bool end_after_error(Logger &logger, const std::string &log_dir, std::string_view error);

// What the end by a signal works with (the real terminal and signals in the program, fakes in tests).
struct Signal_End {
    std::FILE *out = stdout;
    std::function<void()> restore_echo;
    std::function<bool()> another_signal;  // true when a further end signal arrived (asked while waiting)
    std::chrono::milliseconds limit = SIGNAL_CLEANUP_LIMIT;
};

// The end by a signal: its announcement ("收到CTRL C, 程序准备退出..." for Ctrl-C), terminal
// echo back on, the interruption recorded in the detailed log (`logger` may be null before the log
// exists), the blocks removed from the hosts that got one (a second signal skips the rest of it,
// saying so), the carriage returns removed under `log_dir`, then "程序退出". Returns the exit
// status (end_signal_status).
int end_by_signal(End_Signal signal, Logger *logger, const std::string &log_dir, const Signal_End &how);
