// Small helpers for host lists and groups of hosts.
#pragma once

#include <string>
#include <vector>

using Host_Group = std::vector<std::string>;

// The list cut into consecutive pieces of `chunk_size` entries (the last may be shorter).
// The size is cut toward zero first and must then be at least 1, else std::invalid_argument.
std::vector<Host_Group> split_list(const Host_Group &list, double chunk_size);

// The inner lists joined in order.
Host_Group double_array_to_single(const std::vector<Host_Group> &lists);

// The list without repeated entries, the first occurrence of each kept in place.
Host_Group drop_repeats(Host_Group list);

// The list as messages show it: ['a', 'b'].
std::string format_list(const Host_Group &list);

// The other hosts of the list as `self` visits them: starting after its own place and wrapping
// around, so that when every host walks the list at once each one knocks at a different door
// (sshd drops unauthenticated connections beyond its start-up limit). The whole list in order
// when `self` is not in it.
Host_Group walk_order(const Host_Group &hosts, const std::string &self);
