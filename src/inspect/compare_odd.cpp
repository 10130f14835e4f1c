// The odd-one-out lines of a failed cross-node comparison and the groups kept for the report.
#include "inspect/compare_odd.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "report/check_ids.h"
#include "report/differing_values.h"

namespace {

// For display only: the groups keep the empty value itself.
std::string shown(const std::string &value) {
    return value.empty() ? "（空）" : value;
}

}  // namespace

// The groups are taken as they come, so the lines follow their order. A value is compared as text,
// exactly as the caller formed it.
std::vector<std::string> odd_one_out_lines(const std::string &item, const Value_Grouping &grouping,
                                           bool must_be_unique) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < grouping.groups.size(); ++i) {
        const auto &group = grouping.groups[i];
        const std::string hosts = short_host_list(group.hosts);
        // Tested before the tie: host names that are all distinct form groups of one host each,
        // which must give no line here.
        if (must_be_unique) {
            if (group.hosts.size() > 1) lines.push_back(fmt::format("{} {} 重复：{}", item, shown(group.value), hosts));
        } else if (grouping.tied()) {
            lines.push_back(fmt::format("{} {}：{}（无多数，各值节点数相同）", item, shown(group.value), hosts));
        } else if (grouping.differs() && i != grouping.majority) {
            // The majority's index is used only once a tie is ruled out. If three hosts hold "a"
            // and one holds "b", the only line is for "b" and names "a" as the value of 3 nodes.
            const auto &majority = grouping.groups[grouping.majority];
            lines.push_back(fmt::format("{} {}：{}（多数{}个节点为 {}）", item, shown(group.value), hosts,
                                        majority.hosts.size(), shown(majority.value)));
        }
    }
    return lines;
}

namespace {

// Logs the lines and keeps the groups for the run report under `id`.
void log_and_keep(Logger &logger, Level level, const std::string &item, const std::vector<std::string> &lines,
                  std::string_view id, bool must_be_unique, Value_Grouping grouping) {
    for (const auto &line : lines) logger.log(level, line);
    // The id is copied into a string of its own, so the entry does not depend on the view. All
    // groups are kept, also those that gave no line.
    all_differing_values.add({item, std::string(id), must_be_unique, std::move(grouping)});
}

}  // namespace

void report_odd_one_out(Logger &logger, const std::string &item, const std::string &failed_line,
                        const std::vector<std::pair<std::string, std::string>> &entries, bool must_be_unique) {
    Value_Grouping grouping = group_by_value(entries);
    const auto lines = odd_one_out_lines(item, grouping, must_be_unique);
    // Without a line nothing is kept either, so the run report gets groups only for differences
    // that were logged.
    if (lines.empty()) return;
    // The grouping is moved away here, which is why the lines are built from it first.
    log_and_keep(logger, ERROR, item, lines, check_id(failed_line), must_be_unique, std::move(grouping));
}

void report_odd_fact(Logger &logger, const std::string &item,
                     const std::vector<std::pair<std::string, std::string>> &entries) {
    Value_Grouping grouping = group_by_value(entries);
    const auto lines = odd_one_out_lines(item, grouping, false);
    // This return also guarantees the first line whose id is taken below.
    if (lines.empty()) return;
    // No failure line precedes these: the lines' own id, which names the fact, marks the groups.
    log_and_keep(logger, WARNING, item, lines, check_id(lines.front()), false, std::move(grouping));
}
