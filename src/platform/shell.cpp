// run_shell_cmd over the process runner.
#include "platform/shell.h"

#include <fmt/format.h>

#include "base/trim.h"
#include "platform/process.h"

namespace {

// Whole seconds read as such, so 30000 ms gives "30 seconds" while 1500 ms stays "1500 ms".
std::string describe(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0) return fmt::format("{} seconds", timeout.count() / 1000);
    return fmt::format("{} ms", timeout.count());
}
}  // namespace

ShellTimeout::ShellTimeout(const std::string &cmd, std::chrono::milliseconds timeout)
    : std::runtime_error(fmt::format("Command '{}' timed out after {}", cmd, describe(timeout))), cmd_(cmd) {}

ShellResult run_shell_cmd(const std::string &cmd, const std::optional<std::map<std::string, std::string>> &vars,
                          std::chrono::milliseconds timeout) {
    // A missing map and an empty one both give an empty environment; neither inherits ours.
    ChildEnv env = vars ? ChildEnv::only(*vars) : ChildEnv{};
    RunResult r = run_bash(cmd, env, timeout);
    // Output read before the time-out is dropped here. A non-zero status does not throw, so
    // callers must check it, including 127 for a failed start.
    if (r.timed_out) throw ShellTimeout(cmd, timeout);
    return ShellResult{std::string(trim(r.out)), std::string(trim(r.err)), r.status};
}
