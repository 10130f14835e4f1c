// Local child processes: run a program or a shell line with a chosen environment, capture its
// output and stop it at a time-out. With the pty session driver, the only code that spawns.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The environment a child starts with. Default-constructed it is empty; `only` holds exactly the
// given variables; `inherit` passes the tool's own environment as it is at spawn time.
class ChildEnv {
  public:
    ChildEnv() = default;
    static ChildEnv inherit();
    static ChildEnv only(std::map<std::string, std::string> vars);

    bool inherits() const { return inherit_; }
    const std::map<std::string, std::string> &vars() const { return vars_; }

  private:
    bool inherit_ = false;
    std::map<std::string, std::string> vars_;
};

struct RunResult {
    std::string out;         // standard output, as received
    std::string err;         // standard error, as received
    int status = 0;          // exit code; -N when ended by signal N; 127 when it could not start
    bool timed_out = false;  // stopped at the time-out (status then -9 unless it had exited)
};

// Runs argv[0] (searched in PATH when it holds no "/") without a shell. The child gets a session
// and process group of its own, no controlling terminal, stdin from /dev/null, an empty signal
// mask and default signal dispositions, and no descriptor of ours beyond 0-2. Output is read
// until the child has exited and both pipes are closed. Past `timeout` the whole process group
// is killed and reaped, and the output read so far is returned with `timed_out` set.
RunResult run_process(const std::vector<std::string> &argv, const ChildEnv &env = {},
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// run_process of "/bin/bash -c LINE".
RunResult run_bash(const std::string &line, const ChildEnv &env = {},
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

enum class TerminalOutput { shown, captured };

// Runs "/bin/sh -c LINE" attached to the operator's terminal: the child stays in our process
// group (so it may read the terminal, change its modes and receive Ctrl-C) and inherits stdin
// and the environment. With `shown` its output goes to our stdout/stderr and `out`/`err` stay
// empty; with `captured` both are read into the result. Waits for the child without time-out.
RunResult run_in_terminal(const std::string &line, TerminalOutput output = TerminalOutput::shown,
                          const ChildEnv &env = ChildEnv::inherit());
