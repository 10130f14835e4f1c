// The verdict lines and ping pair lines of a run's log.
#include "log/line_kinds.h"

#include <algorithm>
#include <utility>

#include "base/pcre_regex.h"

// Classifies log messages by their text alone, with patterns compiled on first use. The address
// search refuses parts of longer dotted numbers: "1.2.3.4.5" gives nothing, while "10.0.0.1."
// gives 10.0.0.1. The verdict reader uses that search to turn away lines about a single host; the
// ping reader has its own pattern for a pair of hosts.
std::optional<std::string> first_ipv4(std::string_view text) {
    static const PcreRegex address(R"((?<![0-9.])(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3})"
                                   R"((?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(?![0-9])(?!\.[0-9]))");
    const auto match = address.search(text);
    if (!match) return std::nullopt;
    return std::string(*match->group(0));
}

std::optional<Verdict_Line> verdict_line(std::string_view message) {
    static constexpr std::pair<std::string_view, std::string_view> endings[] = {
        {" [PASS]", "PASS"}, {" [FAIL]", "FAIL"}, {" [SKIP]", "SKIP"}};
    for (const auto &[ending, verdict] : endings) {
        if (!message.ends_with(ending)) continue;
        // Per-host results carry the same endings, so an address anywhere in the message
        // disqualifies it.
        if (first_ipv4(message)) return std::nullopt;
        // The report's texts read as the failed-items table does once the run's files lose
        // their carriage returns.
        std::string name(message.substr(0, message.size() - ending.size()));
        name.erase(std::remove(name.begin(), name.end(), '\r'), name.end());
        return Verdict_Line{std::move(name), std::string(verdict)};
    }
    return std::nullopt;
}

std::optional<Ping_Pair_Line> ping_pair_line(std::string_view message) {
    static const std::string ip = R"((\d{1,3}(?:\.\d{1,3}){3}))";
    // Both ends are anchored, so a prefix or a trailing line break prevents a match. Groups 1 and
    // 2 are the hosts, group 3 the result text.
    static const PcreRegex ping(R"(\A)" + ip + "到" + ip + R"(ping测试(通过 \[PASS\]|失败 \[FAIL\])\z)");
    const auto m = ping.search(message);
    if (!m) return std::nullopt;
    return Ping_Pair_Line{std::string(*m->group(1)), std::string(*m->group(2)), m->group(3)->starts_with("通过")};
}
