// Readings of the node output that compute-NIC discovery works from (pure functions): the CA
// table and link layers of `ibstat`, sysfs driver listings turned into PCIe paths, the device
// tables of `mst status -v` and `bnxtlist`, and the command syntax of the Broadcom NIC tool.
//
// A PCIe chain is a driver listing line such as "0000:3a:00.0/0000:3b:00.0/0000:3d:00.0": the
// root port first, the device last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One RDMA device (CA) of `ibstat`, from the port that stands for it within its own block: its
// first active port, else its first port (parse/ibstat.h). A dual-port card whose second port is
// down has the first port's rate; a port that is LinkUp but not Active is not up.
struct Ca_Entry {
    std::string name;
    long long rate = 0;  // Gb/s; 0 when the block shows none
    std::string physical_state;
    bool active = false;  // the port's State is "Active"
    std::string type;     // the card's model ("CA type", e.g. MT4129); empty when not shown
};
// In `ibstat` order, one entry per CA name (a repeated name keeps its first place, later values).
using Ca_Table = std::vector<Ca_Entry>;

Ca_Table parse_ca_table(std::string_view ibstat_text);
const Ca_Entry *find_ca(const Ca_Table &table, std::string_view name);
// {'mlx5_0': (200, 'LinkUp'), 'mlx5_1': (100, 'Polling')}
std::string format_ca_table(const Ca_Table &table);

// "ib" or "roce" from the link layer of the CA's first active port, read in the CA's own block
// only (a later CA's active port says nothing about this one); nothing without an active port.
std::optional<std::string> network_type(std::string_view ibstat_text, std::string_view ca_name);

// A chain without its last two elements: for a GPU, the path down to its switch's upstream port.
std::string gpu_switch_path(std::string_view chain);
// The first two elements of a chain (root port and the element below it).
std::string chain_head(std::string_view chain);
// The device's address without its domain: the last element from its sixth character on.
std::string short_address(std::string_view chain);

// RDMA names of the `mst status -v` device rows whose PCI address (third field) is a candidate,
// in table order. The cable section is ignored; a reply without a device table gives none.
// Throws std::runtime_error for a row with too few fields.
std::vector<std::string> mst_compute_names(std::string_view reply, const std::vector<std::string> &candidates);
// RDMA names of the `bnxtlist` rows (fields separated by " | ": index, full PCIe address, RDMA
// name, ...) whose short address is a candidate. Rules, header and blank lines are skipped.
// Throws std::runtime_error for a row with too few fields (also the shell's "command not found").
std::vector<std::string> bnxtlist_compute_names(std::string_view reply, const std::vector<std::string> &candidates);

// min_rate: the rate (Gb/s) from which an RDMA card counts as a compute NIC.
// Fast (min_rate or more) and up (an active port).
bool is_fast_and_up(const Ca_Entry &entry, long long min_rate);
// The names whose CA is fast and up, in the given order. Throws std::runtime_error for a name
// missing from the table.
std::vector<std::string> keep_fast_and_up(const std::vector<std::string> &names, const Ca_Table &table,
                                          long long min_rate);
// Every fast and up CA, in table order.
std::vector<std::string> fast_and_up_cas(const Ca_Table &table, long long min_rate);
// Of the named CAs, the fast ones whose cable is in (physical state LinkUp) but whose port never
// became Active (State Initializing or Down: no subnet manager has brought it up), in the given
// order, each from the port that stands for it (its first port, having none active). They carry
// no traffic, so they are kept out of the tests, but not in silence. Unknown names are passed over.
struct Inactive_Port {
    std::string name, state, physical_state;  // state and physical state as printed
    bool operator==(const Inactive_Port &) const = default;
};
std::vector<Inactive_Port> fast_linked_but_inactive(const std::vector<std::string> &names, std::string_view ibstat_text,
                                                    long long min_rate);
// Fast and up CAs outside the compute set, except the GPU maker's own ("vantor..." devices).
std::vector<std::string> misplaced_fast_cas(const Ca_Table &table, const std::vector<std::string> &compute,
                                            long long min_rate);
// Active CAs below min_rate that would be compute NICs at full speed: those behind a GPU's switch
// (`behind_gpus`, the candidates before the rate filter) and those of the same model (CA type) as
// a card of `compute`. A compute card whose port trained at a lower rate is a degraded link, not a
// card of another kind; a port that is down says nothing about its speed and stays out of it.
// In table order.
struct Slow_Link {
    std::string name;
    long long rate = 0;
    bool operator==(const Slow_Link &) const = default;
};
std::vector<Slow_Link> degraded_compute_links(const Ca_Table &table, const std::vector<std::string> &behind_gpus,
                                              const std::vector<std::string> &compute, long long min_rate);

// (PCI option, QoS subcommand) of the installed `niccli` for its version text ("v233"), or
// nothing for a version the tool does not know.
std::optional<std::pair<std::string, std::string>> niccli_syntax(std::string_view version);
