// The run's own known-hosts file, beside its logs: every local ssh client of the run trusts it
// alone (remote/host_keys.h), so a host's key is pinned at its first login and checked at every
// later run; the operator's ~/.ssh/known_hosts is neither read nor written for the hosts.
#pragma once

#include <string>
#include <vector>

class Logger;

// "{log_dir}/known_hosts".
std::string known_hosts_path(const std::string &log_dir);

// The names under which the client records a host's key on the ports the tool logs in on:
// "ip" (22) and "[ip]:2222" (inside a container).
std::vector<std::string> known_host_names(const std::string &host);

// Makes the file (0600) when it is absent and makes it the only known-hosts file of every local
// ssh client of the run (global_var.known_hosts_file); then forgets the keys recorded for the
// hosts of `forget` (--forget_host_keys), so that their next login pins the keys they offer now.
// Logs and raises Exit_Request(1) when the file cannot be made or a key cannot be forgotten.
void reset_known_host(Logger &logger, const std::string &log_dir, const std::vector<std::string> &forget);
