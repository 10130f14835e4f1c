// The environment block: a marked run of `export` lines that the tool appends to ~/.bashrc of
// the account on every host, so that every shell it starts there finds the GPU software stack,
// and removes again (every such block, however many) when the run ends or gives up.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/run_context.h"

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
// more than 5 seconds.
std::optional<std::string> slow_host_warning(const std::string &host, double seconds);

// Writes the block on every host, one after another (nothing with --no_qora). A host without
// the stack directory, or one that cannot be logged into or stops answering, is logged and
// ends the program: Exit_Request(1), the blocks already written stay.
void set_test_env(const Run_Context &run, std::FILE *out = stdout);

// Sends the removal to every host. A host that cannot be logged into or does not answer is
// logged at ERROR and the others are still cleaned; true when every host was cleaned.
bool clear_test_env(const Run_Context &run);

// clear_test_env, then the carriage returns are removed from every file under the log
// directory, the run report is written and the program ends: Exit_Request(exit_code), or 1 when a
// host could not be cleaned at what would otherwise have been a successful end.
[[noreturn]] void clear_test_env_exit(const Run_Context &run, int exit_code = 0);

// Local diagnostics for a host that was slow to take the block: the busiest local processes,
// the local GPU management tool, a login transcript to "ssh_debug_{time}.log" in the log
// directory and the local ssh client's verbose trace of a login. Console only.
void print_runtime_env(const std::string &host, const std::string &user_name, const std::string &passwd);
