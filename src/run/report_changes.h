// The run against an earlier report (--baseline) and two reports against each other (--compare).
#pragma once

#include <string>

class Logger;
struct Run_Context;

// Reads the earlier report the run is judged against; one ERROR and the end of the program
// (status 1) when it is missing or no report of this layout. Before any login.
void load_baseline(Logger &logger, const std::string &path);

// At the end of the run, when a baseline was loaded: a WARNING for every figure that dropped by
// more than [global] outlier_drop against the same host and slot, every fact that changed on a
// host, and every host in one of the two runs only.
void judge_against_baseline(const Run_Context &run);

// --compare: prints the changes from the old report to the new one to standard output, or one
// line to standard error when either cannot be read. The exit status: 0 or 1.
int compare_reports(const std::string &old_path, const std::string &new_path);
