// The run from the proven account to its end: kernel-log mark, baseline phases, (tests),
// kernel-log collection and analysis, summary, removal of the environment blocks.
#pragma once

#include <string>
#include <vector>

#include "executor/run_context.h"
#include "run/options.h"

// Never returns: the run ends with Exit_Request (0 at the normal end, 1 where a phase gives up
// or a host cannot be cleaned). Call it from the main thread once the account has been proven.
[[noreturn]] void run_phases(const Run_Context &run, const Options &options);
