// The odd ones out of a cross-node comparison that failed, or of an inventory fact read from every
// host: which hosts hold which value, one line per value that is not the majority's, so a cluster
// of hundreds names its odd host at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/value_groups.h"

class Logger;

// The lines naming the odd values: with a majority, one line per other value; in a tie, one line
// per value; for values that must be unique (host names), one line per value that several hosts
// share. Host lists are shortened; an empty value reads "（空）".
std::vector<std::string> odd_one_out_lines(const std::string &item, const Value_Grouping &grouping,
                                           bool must_be_unique);

// Groups the (host, shown value) entries, logs the odd-one-out lines at ERROR and keeps the
// groups for the run report. Nothing when the values do not differ (or, for unique values, none
// is shared). `failed_line` is the comparison's own failure line, whose check id the groups carry.
void report_odd_one_out(Logger &logger, const std::string &item, const std::string &failed_line,
                        const std::vector<std::pair<std::string, std::string>> &entries, bool must_be_unique);

// For a fact of the hosts' inventory that no comparison fails: groups the (host, value) entries
// and logs the odd-one-out lines at WARNING, keeping the groups under the id of those lines.
// Nothing when every host holds one value.
void report_odd_fact(Logger &logger, const std::string &item,
                     const std::vector<std::pair<std::string, std::string>> &entries);
