// Host keys as the local ssh client checks them: the file that pins them, and how a client says
// that a host offered a key other than the pinned one.
//
// Every local client of the tool trusts exactly one file, its own known-hosts file: a key is
// pinned there at the first login (StrictHostKeyChecking=accept-new) and checked at every later
// one. Neither the account's ~/.ssh/known_hosts nor the system-wide files take part, so the
// tool never writes the operator's file, and a stale entry the tool cannot forget (a root-owned
// /etc/ssh/ssh_known_hosts) never blocks a host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The client's options that make `file` its only known-hosts file; nothing when `file` is empty
// (the client's own defaults, as in tests with a scripted peer).
std::vector<std::string> known_hosts_options(const std::string &file);

// `path` as one value of an ssh_config option: quoted, since the option splits at blanks, and
// with "%" doubled, since ssh expands "%" sequences in file names.
std::string ssh_config_path(std::string_view path);

// True when the client's output says that it refused the host's key: the key differs from the
// pinned one ("REMOTE HOST IDENTIFICATION HAS CHANGED", "Host key verification failed.").
bool host_key_refused(std::string_view client_output);
