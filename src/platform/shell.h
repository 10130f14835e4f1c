// The local shell-command runner: one line under /bin/bash, a private environment, a time-out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

struct ShellResult {
    std::string out;  // standard output, blanks trimmed at both ends
    std::string err;  // standard error, blanks trimmed at both ends
    int status = 0;   // exit code; -N when ended by signal N
};

// The command ran past its time-out; it and every process it started have been killed.
class ShellTimeout : public std::runtime_error {
  public:
    ShellTimeout(const std::string &cmd, std::chrono::milliseconds timeout);
    const std::string &cmd() const { return cmd_; }

  private:
    std::string cmd_;
};

// Runs `cmd` as the argument of "/bin/bash -c" in an environment holding only `vars` (none when
// not given), with no terminal and stdin from /dev/null. Throws ShellTimeout past `timeout`.
ShellResult run_shell_cmd(const std::string &cmd,
                          const std::optional<std::map<std::string, std::string>> &vars = std::nullopt,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
