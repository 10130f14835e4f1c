// The Slurm drain plan of a finished run: which hosts its ERRORs name as faulty themselves, the
// Slurm node each of them is, the reason Slurm will carry and the `scontrol` words. Pure: the
// run's items and Slurm's node table in, the plan out.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "parse/slurm_nodes.h"

// What an ERROR's check id says about the host it names.
enum class Fault_Scope {
    host,         // the host itself: pre-check items, GPU, NIC, CPU, kernel log, the diagnosis' faulty host
    unreachable,  // the host could not be reached or logged into
    other,        // a link between hosts, a configuration error, the run itself
};
Fault_Scope fault_scope(std::string_view check_id);

// The start of every reason this tool gives Slurm: its own drains are the ones it may resume.
inline constexpr std::string_view DRAIN_REASON_PREFIX = "qk-vorn:";
// The longest reason written, in bytes: Slurm's tools show reasons up to this and cut longer ones.
inline constexpr std::size_t SLURM_REASON_MAX = 255;

struct Run_Item {
    std::string level;                // "ERROR", "WARNING", ...
    std::optional<std::string> host;  // the host it names
    std::string check_id;
};

// The hosts whose ERROR or CRITICAL items are host-scoped (unreachable ones too when asked), each
// with its check ids sorted and without repeats.
std::map<std::string, std::vector<std::string>> faulty_hosts(const std::vector<Run_Item> &items,
                                                             bool drain_unreachable);

// "qk-vorn: ID ID ... STAMP", at most `max` bytes: ids that do not fit are left out for "…".
std::string drain_reason(const std::vector<std::string> &check_ids, std::string_view stamp,
                         std::size_t max = SLURM_REASON_MAX);

// The check ids a reason of drain_reason names (nothing when the reason is not this tool's).
std::vector<std::string> reason_check_ids(std::string_view reason);

// The Slurm node that is `host` (an address or a name) with `host_name` recorded for it by the
// pre-check: NodeAddr equal to the host, else NodeHostName or NodeName equal to the host or the
// recorded name. Nothing when no node or more than one matches at the first step that matches.
std::optional<std::size_t> match_slurm_node(const std::vector<Slurm_Node> &nodes, const std::string &host,
                                            const std::string &host_name);

// Whether draining `planned` of `hosts` hosts keeps within the share (exactly at it is allowed).
bool within_drain_share(std::size_t planned, std::size_t hosts, double share);

enum class Drain_Action { drain, resume, update_reason, leave, unknown };

struct Drain_Entry {
    std::string host;
    std::vector<std::string> check_ids;  // the ids that make it faulty (empty for a resume)
    std::string node;                    // the Slurm node, empty when unknown
    std::string state;                   // Slurm's state of it
    std::string reason;                  // the reason Slurm gets (drain, update) or has (leave)
    Drain_Action action = Drain_Action::drain;
};

struct Drain_Plan {
    std::vector<Drain_Entry> entries;
    std::size_t hosts = 0;    // the run's hosts
    double max_share = 0.1;
    bool over_share = false;  // more drains than the share allows: nothing is drained
};

// The plan for the faulty hosts. `host_names` maps a host to the name its pre-check recorded.
Drain_Plan make_drain_plan(const std::map<std::string, std::vector<std::string>> &faulty,
                           const std::map<std::string, std::string> &host_names,
                           const std::vector<Slurm_Node> &nodes, std::string_view stamp, std::size_t hosts,
                           double max_share);

// The plan after a re-check of this tool's drained nodes (`rechecked` host -> node index):
// nodes without a host-scoped fault now are resumed, the others keep the drain with the new ids.
Drain_Plan make_undrain_plan(const std::map<std::string, std::size_t> &rechecked,
                             const std::map<std::string, std::vector<std::string>> &faulty,
                             const std::vector<Slurm_Node> &nodes, std::string_view stamp);

// The tests (-r keys, in the tool's order) that the check ids of reasons name.
std::string tests_of_check_ids(const std::vector<std::string> &check_ids);

// The scontrol words of an entry that changes Slurm (empty for leave and unknown). The reason
// loses quotes and control characters.
std::vector<std::string> scontrol_words(const Drain_Entry &entry);

// The plan as the run report's "drain_plan".
nlohmann::json drain_plan_json(const Drain_Plan &plan, bool applied);
