// Expect semantics of the pty engine, driven by small shell programs in a real pseudo-terminal.
#include "platform/pty_expect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

PtyProcess::Options plain_env() {
    PtyProcess::Options options;
    options.environment = {"PATH=/usr/bin:/bin", "TERM=dumb", "LANG=C.UTF-8"};
    return options;
}

std::unique_ptr<PtyExpect> run_script(const std::string &script) {
    return std::make_unique<PtyExpect>("bash", std::vector<std::string>{"-c", script}, plain_env());
}

// The index is compared just for a match, but the text before is checked after every outcome, so a
// time-out or end must state what it expects there.
struct Step {
    std::vector<std::string> patterns;
    std::chrono::milliseconds timeout;
    PtyExpect::Outcome outcome;
    std::size_t index;
    std::string before;
};

struct Case {
    const char *name;
    const char *script;
    std::vector<Step> steps;
};

}  // namespace

TEST(PtyExpect, SemanticsTable) {
    using O = PtyExpect::Outcome;
    // In the first case "b" starts at offset 3 while "abc" and "a" both start at 2, so index 1
    // wins and "xx" is left before it. The sleep at the end of a script keeps the session open;
    // without it a step could meet the end instead of a time-out. The terminal turns each LF into
    // CR LF, which is why "\r\n" stands between "one" and "two".
    const std::vector<Case> cases = {
        {"same start goes to the lower index",
         "printf 'xxabc'; sleep 5",
         {{{"b", "abc", "a"}, 10s, O::Matched, 1, "xx"}}},
        {"earliest start beats a lower index", "printf 'abc'; sleep 5", {{{"c", "b"}, 10s, O::Matched, 1, "a"}}},
        {"text before runs from the previous match end",
         "printf 'one\\ntwo\\n'; sleep 5",
         {{{"one"}, 10s, O::Matched, 0, ""}, {{"two"}, 10s, O::Matched, 0, "\r\n"}}},
        {"a time-out keeps the buffer for the next wait",
         "printf 'x-partial'; sleep 5",
         {{{"x-"}, 10s, O::Matched, 0, ""}, {{"never"}, 100ms, O::TimedOut, 0, "partial"},
          {{"tial"}, 10s, O::Matched, 0, "par"}}},
        {"a match may span two reads",
         "printf 'xxab'; sleep 0.3; printf 'cd'; sleep 5",
         {{{"abcd", "zz"}, 10s, O::Matched, 0, "xx"}}},
        {"the end of the session hands out the rest",
         "printf 'head tail'",
         {{{"head"}, 10s, O::Matched, 0, ""}, {{"never"}, 10s, O::Ended, 0, " tail"}, {{"x"}, 10s, O::Ended, 0, ""}}},
        {"a zero timeout still sees buffered text",
         "printf 'x-ready'; sleep 5",
         {{{"x-"}, 10s, O::Matched, 0, ""}, {{"ready"}, 0ms, O::Matched, 0, ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The steps of a case share one session, so each wait starts with what the previous one
        // left in the buffer.
        auto session = run_script(c.script);
        for (const auto &step : c.steps) {
            std::vector<PcreRegex> compiled;
            // All patterns are compiled before any address is taken, because a growing vector
            // moves its elements and would leave earlier pointers dangling.
            for (const auto &p : step.patterns) compiled.emplace_back(p);
            std::vector<const PcreRegex *> patterns;
            for (const auto &r : compiled) patterns.push_back(&r);
            const auto result = session->expect(patterns, step.timeout);
            EXPECT_EQ(result.outcome, step.outcome);
            if (step.outcome == O::Matched) {
                EXPECT_EQ(result.index, step.index);
            }
            EXPECT_EQ(session->before(), step.before);
        }
    }
}
