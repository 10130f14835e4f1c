// Container detection: inside a container every login goes to the SSH server on port 2222.
#pragma once

#include <functional>
#include <string>

#include "log/logger.h"
#include "platform/shell.h"

using ShellRunner = std::function<ShellResult(const std::string &)>;

// When "ls /.dockerenv" succeeds: sets global_var.in_docker, logs "正在docker内运行", checks
// "service ssh status" and sets global_var.ssh_port to 2222. Without a running SSH service it
// logs the ERROR naming "--config_docker" and throws Exit_Request(1). Returns in_docker.
bool is_in_docker(
    Logger &logger, const ShellRunner &run = [](const std::string &cmd) { return run_shell_cmd(cmd); });
