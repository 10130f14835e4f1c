// Slurm's node table as `scontrol -o show node` prints it (one line per node), and the checks on
// the words that go into `scontrol` command lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Slurm_Node {
    std::string name;       // NodeName
    std::string address;    // NodeAddr
    std::string host_name;  // NodeHostName
    std::string state;      // State, e.g. "IDLE", "IDLE+DRAIN", "DOWN*+DRAIN"
    std::string reason;     // Reason without Slurm's " [user@time]" tail; empty when none
};

// Every node line of the reply; a line without NodeName= is skipped.
std::vector<Slurm_Node> parse_scontrol_nodes(std::string_view text);

// Whether the state holds a drain (DRAIN, DRAINING, DRAINED) or the node is down.
bool slurm_node_drained(const Slurm_Node &node);
bool slurm_node_down(const Slurm_Node &node);

// A node name Slurm accepts as one node: letters, digits, '-', '_' and '.', not starting with
// '-' (no hostlist brackets or commas, nothing a shell or scontrol would read otherwise).
bool valid_slurm_node_name(std::string_view name);
