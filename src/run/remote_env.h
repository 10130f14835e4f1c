// The environment block: a marked run of `export` lines that the tool appends to ~/.bashrc of
// the account on every host, so that every shell it starts there finds the GPU software stack,
// and removes again (every such block, however many) when the run ends or gives up.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/run_context.h"
#include "remote/session.h"

inline constexpr std::string_view ENV_BLOCK_MARKER = "# add for vrn test";
// Deletes every block, each from its marker line through its end line; the empty line that the
// echo leaves after each block stays.
inline constexpr std::string_view CLEAR_ENV_COMMAND =
    "sed -i '/# add for vrn test/,/# END_# add for vrn test/d' ~/.bashrc";

// The block's variables in order, each with the text written as its value: the stack path
// itself for QORA_PATH, unexpanded references for the others.
std::vector<std::pair<std::string, std::string>> env_block_variables(const std::string &qora_path);

// Marker line, one `export NAME="value"` line per variable, end line; LF after every line.
std::string build_env_block(const std::string &qora_path);

// "echo '{block}' >> ~/.bashrc": one command line whose single-quoted argument carries the whole
// block, line ends included. Only for paths that is_plain_absolute_path accepts.
std::string env_block_command(const std::string &qora_path);

// An absolute path made only of letters, digits and "/", ".", "_", "+", "-": safe inside single
// quotes, double quotes and as a plain shell word (no quote, blank, "$", ":" or other special).
bool is_plain_absolute_path(std::string_view path);

// Logs at ERROR and raises Exit_Request(1) when the stack path is not a plain absolute path.
void require_plain_qora_path(Logger &logger, const std::string &qora_path);

// The WARNING text for a host that took `seconds` to take the block, or nothing when it took no
// more than 5 seconds and every prompt came back within the session's time-out (not `late`).
std::optional<std::string> slow_host_warning(const std::string &host, double seconds, bool late = false);

// A command of the block's work, where slowness is reported and never an error: the line is sent
// and the prompt awaited for the session's time-out; when it is not back, the command is
// interrupted (Ctrl-C) and the prompt awaited once more. `whole` only when the prompt came back by
// itself (only then may the reply be judged); `at_prompt` when the session can take another line.
// Session_Error when the session ends.
struct Tolerant_Reply {
    std::string text;
    bool whole = false;
    bool at_prompt = false;
};
Tolerant_Reply send_tolerating_slowness(Session &session, std::string_view line);

// Local diagnostics for one slow host (print_runtime_env in a run; tests give their own).
using Slow_Host_Diagnostics = std::function<void(const std::string &host)>;

// Writes the block on every host, one after another (nothing with --no_qora); a host whose home
// another host writes in (home_writer, executor/host_tables.h) has its stack directory checked but
// no block of its own: the block is the same on every host, and its home has it already. A host
// without the stack directory, or one that cannot be logged into or whose session breaks, is
// logged and ends the program: Exit_Request(1); the blocks already written stay in the record (so
// the fatal end removes them), except at the missing stack directory, whose end keeps them on the
// hosts. A slow host, even one whose prompt does not come back, is reported (WARNING and the
// diagnostics) and the next host follows.
void set_test_env(const Run_Context &run, std::FILE *out = stdout, const Slow_Host_Diagnostics &diagnose = {});

// Sends the removal to every host, once per shared home (by its writer, or by the next host of
// that home when the writer cannot be reached). A host that cannot be logged into or whose
// session breaks is logged at ERROR and the others are still cleaned; true when every host
// was reached. A removal whose prompt does not come back in time is reported at WARNING only.
bool clear_test_env(const Run_Context &run);

// The status of a run that ended through clear_test_env_exit with `exit_code`: 1 in place of 0
// when some host could not be cleaned, else ERRORS_RECORDED_STATUS in place of 0 with `strict`
// when the run recorded an ERROR; any other status as it is.
inline constexpr int ERRORS_RECORDED_STATUS = 3;
int run_end_status(int exit_code, bool all_cleaned, bool strict, bool error_recorded);

// clear_test_env, then the carriage returns are removed from every file under the log
// directory, the run report is written with the status of run_end_status (--strict and the
// report's ERROR items) and the program ends: Exit_Request(that status).
[[noreturn]] void clear_test_env_exit(const Run_Context &run, int exit_code = 0);

// The blocks this run sent and has not removed since: the hosts in the order they were written,
// with the account that wrote them, for the removal at an end that does not pass clear_test_env
// (a fatal error, Ctrl-C, SIGTERM). Safe from any thread.
struct Written_Blocks {
    std::string user_name;
    std::string passwd;
    std::vector<std::string> hosts;
};
Written_Blocks written_blocks();
void forget_written_blocks(const std::vector<std::string> &hosts);
// Closes the record to new blocks (set_test_env then sends none): for the end by a signal, while
// the run's main thread may still be writing, so that no block lands after the removal began.
// `false` opens it again (tests).
void close_written_blocks(bool closed = true);

// What remove_written_blocks did, host by host.
struct Block_Removal {
    std::vector<std::string> cleaned;     // the removal ran and its prompt came back
    std::vector<std::pair<std::string, std::string>> failed;  // host and why: no login, a broken
                                                              // session, no prompt in time
    std::vector<std::string> unfinished;  // still at work when the time was up or a stop was asked
    bool stopped = false;                 // `stop_requested` said yes before every host was done
};

// Removes the written blocks from every such host at once, each on a session of its own, and
// returns within about `limit` (or as soon as `stop_requested` says yes; it is asked every 50 ms).
// Cleaned hosts leave the record. Logs nothing and never throws, so that it may run while the
// program ends; hosts still unfinished keep working on detached threads, so a caller that gets
// any must end the process with _Exit rather than return from main.
Block_Removal remove_written_blocks(std::chrono::milliseconds limit, const std::function<bool()> &stop_requested);

// Local diagnostics for a host that was slow to take the block: the busiest local processes,
// the local GPU management tool, a login transcript to "ssh_debug_{time}.log" in the log
// directory and the local ssh client's verbose trace of a login. Console only.
void print_runtime_env(const std::string &host, const std::string &user_name, const std::string &passwd);
