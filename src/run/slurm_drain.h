// --drain and --undrain: the Slurm plan of a run, printed, written into the report and, with
// "=apply", carried out through scontrol on this machine (as root, or through sudo).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "executor/run_context.h"
#include "log/logger.h"
#include "run/options.h"

// --undrain, before any login: the hosts of the configuration that are Slurm nodes drained by
// this tool, and the tests their reasons name. Without any such node it logs so and ends the
// program with status 0; when Slurm cannot be asked, with status 1.
struct Undrain_Hosts {
    std::vector<std::string> hosts;
    std::string test_list;
};
Undrain_Hosts select_undrain_hosts(Logger &logger, const std::vector<std::string> &hosts,
                                   const std::map<std::string, std::string> &host_names);

// After the summary: the drain plan (--drain) or the undrain plan (--undrain) of the run.
void slurm_drain_step(const Run_Context &run, const Options &options, const std::string &config_file);
