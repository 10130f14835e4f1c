// The baseline phase sequence every run performs after the account is proven: reachability,
// the local stack path, the hosts that share a home, the environment block, the run-environment
// table, node preset, network discovery and the pre-check. Each phase is one Multi_Executor over all hosts; the sequence ends
// the program (Exit_Request) where a phase gives up.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "executor/run_context.h"
#include "platform/terminal.h"

// Runs the phases in order in the calling (main) thread. Ends the program with status 1 when a
// host fails the tool environment check, lacks the GPU software stack or fails the preset, when
// the operator declines to go on without sudo, and when a phase failed while the automatic
// diagnosis was asked for; the environment blocks are removed first once they exist. With the
// skip policy (run/skipped_hosts.h) hosts that cannot be reached or fail the preset are left out
// instead, within the policy's share. Returns the run over the hosts that are checked.
Run_Context init_execution_environment(const Run_Context &run);

// Settles the GPU software stack's directory from the tool's environment (QORA_PATH; the
// default when unset or empty). A value that is not a plain absolute path is logged at ERROR
// and ends the program with status 1: it goes into command lines on every host.
void qora_path_check(Logger &logger);

// The question of the sudo fallback: a 10-second countdown accepting y, Y, n, N or an empty
// line; "n" when time runs out, "" at once when the input has ended.
std::string ask_run_without_sudo(LineReader &in = stdin_line_reader(), std::FILE *out = stdout,
                                 std::chrono::milliseconds tick = std::chrono::seconds(1));

// Some hosts did not get password-less sudo: warn, ask, and either go on with run_without_sudo
// set ("y", "Y") or remove the environment blocks and end the program with status 1.
void sudo_fallback(const Run_Context &run, const std::vector<std::string> &failed_hosts,
                   LineReader &in = stdin_line_reader(), std::FILE *out = stdout,
                   std::chrono::milliseconds tick = std::chrono::seconds(1));
