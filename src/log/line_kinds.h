// The kinds of logged line that the logger keeps for the run report besides the failed-items
// rows: the verdict lines of phases and tests, and the ping test's pair results. The logger
// recognises them as they are logged; the report reads the kept lines with the same grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A line that ends in a verdict: the text before it and "PASS", "FAIL" or "SKIP".
struct Verdict_Line {
    std::string name;
    std::string verdict;
};

// The first IPv4 address written in the text (four fields of 0 to 255, not part of a longer run
// of digits and dots), or nothing.
std::optional<std::string> first_ipv4(std::string_view text);

// The verdict of a phase or test summary line: one that ends in " [PASS]", " [FAIL]" or
// " [SKIP]" and names no host. Nothing for any other line.
std::optional<Verdict_Line> verdict_line(std::string_view message);

// One ping pair's result as the ping test logs it: "{source}到{destination}ping测试通过 [PASS]"
// or "...ping测试失败 [FAIL]", the whole message.
struct Ping_Pair_Line {
    std::string source;
    std::string destination;
    bool passed = false;
};

std::optional<Ping_Pair_Line> ping_pair_line(std::string_view message);
