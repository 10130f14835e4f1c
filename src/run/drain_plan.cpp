// The drain plan: which ERRORs make a host drainable, its Slurm node, the reason and the words.
#include "run/drain_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Check ids, or their prefix up to the dot, by what they say of the host they name. An exact id
// is looked up first; what no row names concerns a link, the configuration or the run.
struct Scope_Row {
    std::string_view id;
    Fault_Scope scope;
};
constexpr Scope_Row kScopeRows[] = {
    // The account's rights and the hosts' logins to each other are settings, not faults.
    {"precheck.sudo_not_passwordless", Fault_Scope::other},
    {"precheck.sudo_missing", Fault_Scope::other},
    {"precheck.ssh_between_nodes", Fault_Scope::other},
    {"precheck.docker_vantor_conf", Fault_Scope::other},
    {"precheck.docker_pci_switch_link", Fault_Scope::other},
    {"precheck", Fault_Scope::host},
    {"gpu", Fault_Scope::host},
    {"nic", Fault_Scope::host},
    {"cpu", Fault_Scope::host},
    {"discovery", Fault_Scope::host},
    {"dmesg.link_flap", Fault_Scope::host},
    {"auto_test.faulty_host", Fault_Scope::host},
    {"auto_test.p2p_not_started", Fault_Scope::host},
    {"vcoll.timeout", Fault_Scope::host},
    {"vcoll.data_invalid", Fault_Scope::host},
    {"vcoll.failed", Fault_Scope::host},
    {"reach.failed", Fault_Scope::unreachable},
    {"reach.hosts_skipped", Fault_Scope::unreachable},
    {"reach.host_key_changed", Fault_Scope::unreachable},
};

// The -r key of each check-id prefix that names a test.
constexpr std::pair<std::string_view, std::string_view> kTestOfPrefix[] = {
    {"ping", "ping"}, {"ib_write", "ib_write"}, {"gdr_send_bw", "gdr_send_bw"}, {"vcoll", "vcoll_perf"},
};

// Three bytes in UTF-8. The length sums in drain_reason count bytes, not characters.
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kPrecheckSummaryId = "precheck.failed";

}  // namespace

// Two passes, so the order of the rows does not matter: "precheck.sudo_missing" finds its own row
// and is other, although the "precheck" row says host. An id such as "dmesg.oom" matches neither
// way and is other. An id without a dot is its own prefix.
Fault_Scope fault_scope(std::string_view check_id) {
    const std::string_view prefix = check_id.substr(0, check_id.find('.'));
    for (const auto &row : kScopeRows)
        if (row.id == check_id) return row.scope;
    for (const auto &row : kScopeRows)
        if (row.id == prefix) return row.scope;
    return Fault_Scope::other;
}

// Collects the ids per host in a set, so an id reported several times appears once and the lists
// come out sorted. Items below ERROR, and items that name no host, cannot make a host drainable.
// Unreachable hosts count only when drain_unreachable is set.
std::map<std::string, std::vector<std::string>> faulty_hosts(const std::vector<Run_Item> &items,
                                                             bool drain_unreachable) {
    std::map<std::string, std::set<std::string>> ids;
    for (const auto &item : items) {
        if ((item.level != "ERROR" && item.level != "CRITICAL") || !item.host) continue;
        const Fault_Scope scope = fault_scope(item.check_id);
        if (scope == Fault_Scope::host || (scope == Fault_Scope::unreachable && drain_unreachable))
            ids[*item.host].insert(item.check_id);
    }
    std::map<std::string, std::vector<std::string>> hosts;
    for (auto &[host, set] : ids) {
        // The pre-check's closing line restates the items above it; it names the fault alone only
        // when no item does.
        if (set.size() > 1) set.erase(std::string(kPrecheckSummaryId));
        hosts[host] = {set.begin(), set.end()};
    }
    return hosts;
}

// Keeps the reason within max bytes by dropping ids from the end, never the stamp. With a 10-byte
// prefix, an 11-byte tail and max 40, a 7-byte id followed by others needs 10+1+7+4+11 = 33 and is
// added. A last id of 10 bytes then needs 18+1+10+11 = 40 and just fits; if another id followed
// it, the sum would be 44 and "…" would take its place. The max must at least hold the prefix, "…"
// and the stamp.
std::string drain_reason(const std::vector<std::string> &check_ids, std::string_view stamp, std::size_t max) {
    const std::string tail = fmt::format(" {}", stamp);
    std::string reason(DRAIN_REASON_PREFIX);
    for (std::size_t i = 0; i < check_ids.size(); ++i) {
        // Room for this id, and for "…" unless it is the last one.
        const std::size_t after = i + 1 < check_ids.size() ? 1 + kEllipsis.size() : 0;
        if (reason.size() + 1 + check_ids[i].size() + after + tail.size() > max) {
            reason += fmt::format(" {}", kEllipsis);
            break;
        }
        reason += " " + check_ids[i];
    }
    return reason + tail;
}

// Reads back what drain_reason wrote. A reason without the prefix was not written by it and yields
// nothing. The last word is taken as the stamp, so the stamp must not contain spaces, or its
// earlier words would be left among the ids.
std::vector<std::string> reason_check_ids(std::string_view reason) {
    if (!reason.starts_with(DRAIN_REASON_PREFIX)) return {};
    std::vector<std::string> words;
    std::string_view rest = reason.substr(DRAIN_REASON_PREFIX.size());
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        const std::size_t end = rest.find(' ', start);
        words.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!words.empty()) words.pop_back();  // the stamp
    // Drops the "…" of a shortened reason and any word without a dot, since check ids are written
    // as prefix.name. Ids that were cut off when the reason was built cannot be recovered here.
    std::erase_if(words, [](const std::string &w) { return w == kEllipsis || w.find('.') == std::string::npos; });
    return words;
}

std::optional<std::size_t> match_slurm_node(const std::vector<Slurm_Node> &nodes, const std::string &host,
                                            const std::string &host_name) {
    // The one node that matches (an engaged inner value), two or more (an empty one: never
    // guess), or none (nothing: try the next way).
    using Step = std::optional<std::optional<std::size_t>>;
    // The in_place form matters: it makes an outer value that is engaged but holds an empty index.
    // The callers' `if` then succeeds and returns "no node", which ends the search. Returning a
    // plain nullopt would let the next way run and pick a node despite the ambiguity.
    auto unique = [&](auto &&matches) -> Step {
        std::optional<std::size_t> hit;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!matches(nodes[i])) continue;
            if (hit) return Step(std::in_place, std::nullopt);
            hit = i;
        }
        if (hit) return Step(std::in_place, *hit);
        return std::nullopt;
    };
    // An empty name matches nothing, so a host without a recorded name cannot be paired with a
    // node whose own name fields are empty.
    auto named = [](const std::string &name) {
        return [name](const Slurm_Node &n) { return !name.empty() && (n.host_name == name || n.name == name); };
    };
    // The address is tried first, then the host string as a node name, then the recorded host
    // name. Two nodes with the same address end the search at the first step.
    if (auto hit = unique([&](const Slurm_Node &n) { return n.address == host; })) return *hit;
    if (auto hit = unique(named(host))) return *hit;
    if (auto hit = unique(named(host_name))) return *hit;
    return std::nullopt;
}

// Rounding can put the product just under a whole number: 0.29 * 100 comes out slightly below 29,
// and without the tolerance 29 of 100 hosts would be refused. With zero hosts only an empty plan
// passes.
bool within_drain_share(std::size_t planned, std::size_t hosts, double share) {
    // A tolerance, so that 0.25 of 4 hosts allows exactly one.
    return static_cast<double>(planned) <= share * static_cast<double>(hosts) + 1e-9;
}

Drain_Plan make_drain_plan(const std::map<std::string, std::vector<std::string>> &faulty,
                           const std::map<std::string, std::string> &host_names,
                           const std::vector<Slurm_Node> &nodes, std::string_view stamp, std::size_t hosts,
                           double max_share) {
    Drain_Plan plan;
    plan.hosts = hosts;
    plan.max_share = max_share;
    std::size_t drains = 0;
    for (const auto &[host, ids] : faulty) {
        // Starts as unknown with no node name. It stays so when no single node matches or the
        // node's name is not valid, and scontrol_words then produces no command.
        Drain_Entry entry{host, ids, "", "", drain_reason(ids, stamp), Drain_Action::unknown};
        const auto recorded = host_names.find(host);
        const auto index = match_slurm_node(nodes, host, recorded == host_names.end() ? "" : recorded->second);
        if (index && valid_slurm_node_name(nodes[*index].name)) {
            const Slurm_Node &node = nodes[*index];
            entry.node = node.name;
            entry.state = node.state;
            // A node already down or drained under a reason without this tool's prefix was taken
            // out by someone or something else, so its state and reason are kept and it does not
            // count towards the share. One carrying the prefix is drained again, which refreshes
            // its reason, and it does count.
            if ((slurm_node_drained(node) || slurm_node_down(node)) && !node.reason.starts_with(DRAIN_REASON_PREFIX)) {
                entry.action = Drain_Action::leave;
                entry.reason = node.reason;
            } else {
                entry.action = Drain_Action::drain;
                ++drains;
            }
        }
        plan.entries.push_back(std::move(entry));
    }
    // Only sets a flag: the entries keep their drain actions even when the share is exceeded, so
    // whoever applies the plan has to look at over_share.
    plan.over_share = !within_drain_share(drains, hosts, max_share);
    return plan;
}

// The values of rechecked are indexes into nodes, so both must come from the same node list; at()
// throws for one out of range. No share limit applies to giving hosts back, hence max_share 1.
Drain_Plan make_undrain_plan(const std::map<std::string, std::size_t> &rechecked,
                             const std::map<std::string, std::vector<std::string>> &faulty,
                             const std::vector<Slurm_Node> &nodes, std::string_view stamp) {
    Drain_Plan plan;
    plan.hosts = rechecked.size();
    plan.max_share = 1;
    for (const auto &[host, index] : rechecked) {
        const Slurm_Node &node = nodes.at(index);
        // Resume is the default. A host that is still faulty stays out of service and only gets
        // its reason replaced by the new ids and stamp.
        Drain_Entry entry{host, {}, node.name, node.state, "", Drain_Action::resume};
        if (const auto found = faulty.find(host); found != faulty.end()) {
            entry.check_ids = found->second;
            entry.reason = drain_reason(found->second, stamp);
            entry.action = Drain_Action::update_reason;
        }
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

// Walks the table rather than the ids, so each test is listed once and in table order:
// "vcoll.timeout", "ping.loss" and "ping.late" give "ping,vcoll_perf". Ids that belong to no test
// add nothing, so the result may be empty.
std::string tests_of_check_ids(const std::vector<std::string> &check_ids) {
    std::string list;
    for (const auto &[prefix, test] : kTestOfPrefix) {
        const bool named = std::any_of(check_ids.begin(), check_ids.end(), [&](const std::string &id) {
            return id.substr(0, id.find('.')) == prefix;
        });
        if (named) list += (list.empty() ? "" : ",") + std::string(test);
    }
    return list;
}

std::vector<std::string> scontrol_words(const Drain_Entry &entry) {
    std::string reason;
    // Quotes, backquotes and control characters are left out of the reason. The cast to unsigned
    // keeps UTF-8 bytes such as those of "…": where char is signed they would be negative and fail
    // the 0x20 test.
    for (const char c : entry.reason)
        if (c != '"' && c != '\'' && c != '`' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) reason += c;
    const std::string node = "NodeName=" + entry.node;
    switch (entry.action) {
    case Drain_Action::drain: return {"scontrol", "update", node, "State=DRAIN", "Reason=" + reason};
    case Drain_Action::update_reason: return {"scontrol", "update", node, "Reason=" + reason};
    case Drain_Action::resume: return {"scontrol", "update", node, "State=RESUME"};
    case Drain_Action::leave:
    case Drain_Action::unknown: return {};
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new action is not handled.
    return {};
}

nlohmann::json drain_plan_json(const Drain_Plan &plan, bool applied) {
    // Indexed by the enumerator's numeric value, so the strings must stay in the declaration order
    // of Drain_Action, and a new action needs its string here.
    static constexpr const char *kActions[] = {"drain", "resume", "update_reason", "leave", "unknown"};
    nlohmann::json entries = nlohmann::json::array();
    // An entry without a node gets null rather than an empty string, and the command is an empty
    // array for leave and unknown.
    for (const auto &entry : plan.entries)
        entries.push_back({{"host", entry.host},
                           {"check_ids", entry.check_ids},
                           {"node", entry.node.empty() ? nlohmann::json(nullptr) : nlohmann::json(entry.node)},
                           {"state", entry.state},
                           {"reason", entry.reason},
                           {"action", kActions[static_cast<int>(entry.action)]},
                           {"command", scontrol_words(entry)}});
    return {{"applied", applied},
            {"hosts", plan.hosts},
            {"max_share", plan.max_share},
            {"over_share", plan.over_share},
            {"entries", std::move(entries)}};
}
