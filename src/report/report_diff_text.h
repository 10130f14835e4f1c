// The changes between two reports as --compare prints them: plain lines grouped by host.
#pragma once

#include <string>

#include "report/report_diff.h"

// "[host]" and under it one indented line per change of that host (hosts in address order, a
// group of hosts under its hosts joined), then the changes of the run as a whole, then
// "共N处变化".
std::string changes_text(const Report_Changes &changes);
