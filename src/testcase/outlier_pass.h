// After a selected test has ended: its figures judged against the fleet, one WARNING per
// outlier, so that the outliers reach the failed-items table, the summary and the run report.
#pragma once

#include "executor/run_context.h"
#include "report/test_figures.h"

// Judges the figures added to all_test_figures since `since` with [global] outlier_drop.
void report_fleet_outliers(const Run_Context &run, const Figure_Marks &since);
