// run_shell_cmd over the process runner.
#include "platform/shell.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace {
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string describe(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0) return fmt::format("{} seconds", timeout.count() / 1000);
    return fmt::format("{} ms", timeout.count());
}
}  // namespace

ShellTimeout::ShellTimeout(const std::string &cmd, std::chrono::milliseconds timeout)
    : std::runtime_error(fmt::format("Command '{}' timed out after {}", cmd, describe(timeout))), cmd_(cmd) {}

std::string trim_blanks(std::string_view text) {
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

ShellResult run_shell_cmd(const std::string &cmd, const std::optional<std::map<std::string, std::string>> &vars,
                          std::chrono::milliseconds timeout) {
    ChildEnv env = vars ? ChildEnv::only(*vars) : ChildEnv{};
    RunResult r = run_bash(cmd, env, timeout);
    if (r.timed_out) throw ShellTimeout(cmd, timeout);
    return ShellResult{trim_blanks(r.out), trim_blanks(r.err), r.status};
}
