// Which hosts share the account's home (an NFS home mounted on several nodes): marker files in
// the home, their commands and the reading of the answers.
//
// In a detection, host i of the host list creates "~/.qk-vorn-home-{run}-{i}", where {run} is a
// random token of the detection; once every host has made its marker, every host tests each
// expected name; then every host removes its own. A host that finds another host's marker has the
// same home. Only names of the detection's own token are ever looked for, so a marker left by an
// earlier, interrupted run never counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view HOME_MARKER_PREFIX = ".qk-vorn-home-";

// A detection's token: 8 to 32 lower-case hex digits (it goes into file names and command lines).
bool is_home_marker_token(std::string_view run);

// Creates host `index`'s marker, private to the account, and prints its status.
std::string home_marker_create_command(std::string_view run, std::size_t index);
// Tests the markers of hosts 0 .. count - 1 by name and prints one line per marker found, then an
// end line (so that a cut-off answer is never read as "nothing found").
std::string home_marker_check_command(std::string_view run, std::size_t count);
// Removes host `index`'s marker; with `sweep`, also markers of any run older than a day (a run
// interrupted between creating and removing them leaves its own).
std::string home_marker_remove_command(std::string_view run, std::size_t index, bool sweep);

// The indexes (below `count`) of the markers the host's check found, in ascending order; nothing
// when the answer lacks its end line.
std::optional<std::vector<std::size_t>> read_home_markers(std::string_view reply, std::size_t count);

// The hosts grouped by home: host i and host j share one when either found the other's marker,
// and sharing is transitive. `seen[i]` is what host i found (nothing: it gave no answer, so it is
// a group of its own unless another host found its marker). Each group lists its hosts in
// host-list order; groups come in the order of their first host, so every host is in exactly one.
std::vector<std::vector<std::string>> group_by_home(const std::vector<std::string> &hosts,
                                                    const std::vector<std::optional<std::vector<std::size_t>>> &seen);
