// Finding the hosts whose account home is one directory (an NFS home shared by several nodes), so
// that what lives in a home (the environment block, the key pair, authorized_keys) is written
// there once, by one host, instead of by every host at the same time.
#pragma once

#include <string>

#include "executor/run_context.h"

// A random token for one detection's marker names (parse/home_markers.h).
std::string new_home_marker_token();

// Marker files in three rounds, each on every host at once: every host makes its own, every host
// tests for all of them, every host removes its own. Fills all_home_writers
// (executor/host_tables.h) with the first host of each group of hosts that share a home, and logs
// each such group once at INFO. A host that cannot take part is logged at WARNING and keeps a home
// of its own, as without this step. Nothing with fewer than two hosts.
void detect_shared_homes(const Run_Context &run, const std::string &token = new_home_marker_token());
