// Checks the run driver makes before touching any node.
#pragma once

#include <string>
#include <vector>

#include "platform/proc_table.h"

class Logger;

// Warns once when another copy of the tool runs on this machine.
void check_running_by_process_name(Logger &logger);
// The walk itself, for a given process table: true when another copy of `prog` is found.
bool another_instance_running(const std::vector<Process_Info> &processes, const std::string &prog, int self_pid,
                              int parent_pid);

// Effective user root, started through sudo by a non-root user.
bool is_sudo_not_root();

// Sets LD_LIBRARY_PATH for every child process (from LD_LIBRARY_PATH_ORIG, else empty).
void use_system_lib(Logger &logger);

// Ends the program with status 1 when `cmd` is not on the search path.
void check_basic_execution_env(Logger &logger, const std::string &cmd);
