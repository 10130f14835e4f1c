// What every phase and performance test of a run works with: the one logger, the proven account,
// the host list, the local log root and the configuration file. Built once by the run driver
// after the account is proven; copied into each phase, never changed.
#pragma once

#include <string>
#include <vector>

#include "log/logger.h"

struct Run_Context {
    Logger &logger;
    std::string user_name;
    std::string passwd;              // sent only to logins and password prompts, never logged
    std::vector<std::string> hosts;  // ordered, no repeats
    std::string log_dir;             // the local log root, ~/inspector_logs of the real user
    std::string config_file;         // config.ini of the run (advanced_config.ini beside it)
};
