// Shell test lines and messages of the Broadcom QoS checks.
#include "parse/nic_bnxt.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/shell_quote.h"
#include "parse/nic.h"

namespace {

// Priorities and DSCP values are small non-negative decimal numbers; the bound only keeps
// absurd text out of the command line.
constexpr std::size_t kMaxDigits = 9;

// The tests run from left to right, so a missing value is never dereferenced. Empty text, signs,
// blanks and prefixes all fail: "26" and "08" pass, while "", "+3", " 3" and "0x1a" do not.
bool plain_number(const std::optional<std::string> &value) {
    return value && !value->empty() && value->size() <= kMaxDigits &&
           std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The configuration keys a check puts into its line, with their values.
std::vector<std::pair<const char *, const std::optional<std::string> *>> keys_of(Bnxt_Check check,
                                                                                 const Bnxt_Qos_Refs &refs) {
    // The pairs point into `refs`, so the list must not outlive it. Their order matters: the
    // caller reports the first bad key it meets.
    switch (check) {
        case Bnxt_Check::PFC:
            return {{"bnxt_roce_prio", &refs.roce_prio}};
        case Bnxt_Check::CNP:
            return {{"bnxt_cnp_prio", &refs.cnp_prio}, {"bnxt_cnp_dscp", &refs.cnp_dscp}};
        case Bnxt_Check::RoCE:
            return {{"bnxt_roce_prio", &refs.roce_prio}, {"bnxt_roce_dscp", &refs.roce_dscp}};
    }
    return {};
}

}  // namespace

Bnxt_Check_Line bnxt_check_line(Bnxt_Check check, const std::string &dump_path, const Bnxt_Qos_Refs &refs) {
    // The path is quoted once for all three lines. The priorities and DSCP values are pasted in
    // bare, so `refused` decides whether the line may run.
    const std::string dump = shell_quote(dump_path);
    Bnxt_Check_Line line;
    switch (check) {
        case Bnxt_Check::PFC:
            // `grep -oE` prints each run of digits on its own line and the whole output is
            // compared. With priority 3, output "3" passes, while "3" and "5" on two lines does
            // not.
            line.command = fmt::format(R"([[ $(cat {} | grep "PFC enabled" | grep -oE "[0-9]+") == {} ]])", dump,
                                       shown_value(refs.roce_prio));
            break;
        case Bnxt_Check::CNP:
            // `-A 2` keeps the matching line and the two after it, so the DSCP has to stand within
            // two lines of its priority. The test passes as soon as any text is left.
            line.command = fmt::format(R"([[ $(cat {} | grep -A 2 "Priority: {}" | grep "DSCP: {}") != "" ]])", dump,
                                       shown_value(refs.cnp_prio), shown_value(refs.cnp_dscp));
            break;
        case Bnxt_Check::RoCE:
            line.command = fmt::format(R"([[ $(cat {} | grep -A 2 "Priority: {}" | grep "DSCP: {}") != "" ]])", dump,
                                       shown_value(refs.roce_prio), shown_value(refs.roce_dscp));
            break;
    }
    // The command is already built here, with "None" for a missing value, so a refused line still
    // carries a full command. Callers must look at `refused` first. Only the first bad key is
    // named.
    for (const auto &[key, value] : keys_of(check, refs)) {
        if (plain_number(*value)) continue;
        line.refused = value->has_value() ? fmt::format("not run: {} = {} is not a decimal number", key, **value)
                                          : fmt::format("not run: {} is not configured", key);
        break;
    }
    return line;
}

// A refused check can be reported too, because `shown_value` puts "None" where a value is missing.
std::string bnxt_check_message(Bnxt_Check check, bool passed, std::string_view device, const Bnxt_Qos_Refs &refs) {
    const char *head = passed ? "Pass" : "Fail";
    switch (check) {
        case Bnxt_Check::PFC:
            return fmt::format("{}: 网卡 {} PFC({})配置检查 {}", head, device, shown_value(refs.roce_prio),
                               passed ? "success" : "fail");
        case Bnxt_Check::CNP:
            return fmt::format("{}: 网卡 {} CNP({}) DSCP({}) 配置检查 {}", head, device, shown_value(refs.cnp_prio),
                               shown_value(refs.cnp_dscp), passed ? "success" : "Fail");
        case Bnxt_Check::RoCE:
            return fmt::format("{}: 网卡 {} RoCE({}) DSCP({}) 配置检查 {}", head, device, shown_value(refs.roce_prio),
                               shown_value(refs.roce_dscp), passed ? "success" : "fail");
    }
    return {};
}
