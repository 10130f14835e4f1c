// The verdict of one collective launch from the reading of its group result file.
#pragma once

#include <optional>
#include <string>

#include "parse/vcoll_perf.h"

struct Vcoll_Verdict {
    int level;                           // the log level of `message`
    std::string message;                 // the logged line
    std::optional<std::string> summary;  // the group's line of the summary file, without its end
    bool failed;
};

// The first rule that applies: time-out (status 124), data check, non-zero status, no 1 GiB
// bandwidth, bandwidth below `bw_limit`, bandwidth at or above it. Nothing when `bw_limit` is
// "0" and the launch succeeded: the group then has no line. `bw_limit` is a number (checked by
// the test); `file` is the group result file the messages point to.
std::optional<Vcoll_Verdict> vcoll_verdict(const Vcoll_Group_Reading &reading, const std::string &to_limit,
                                           const std::string &bw_limit, const std::string &file);
