// The outlier pass over one test's figures.
#include "testcase/outlier_pass.h"

#include "report/fleet_outliers.h"
#include "settings/outlier_drop.h"

// Judges the figures recorded since the given mark: the callback passes pairs, groups and matrices
// to the outlier search and hands the places and findings back to judge_since. The messages are
// moved to a vector outside the callback, since they are needed after it has returned.
void report_fleet_outliers(const Run_Context &run, const Figure_Marks &since) {
    const double drop = configured_outlier_drop(run.logger, run.config_file);
    std::vector<std::string> messages;
    all_test_figures.judge_since(since, [&](auto pairs, auto groups, auto matrices) {
        auto found = find_fleet_outliers(pairs, groups, matrices, drop);
        messages = std::move(found.messages);
        return std::pair(std::move(found.places), std::move(found.found));
    });
    // Logged outside the figures' lock.
    for (const auto &message : messages) run.logger.log(WARNING, message);
}
