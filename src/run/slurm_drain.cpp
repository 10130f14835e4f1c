// The Slurm step of a run: the node table asked of scontrol, the plan logged and reported, the
// changes made with "=apply".
#include "run/slurm_drain.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/exit_request.h"
#include "base/shell_quote.h"
#include "base/trim.h"
#include "global_var.h"
#include "platform/process.h"
#include "run/drain_plan.h"
#include "report/reported_facts.h"
#include "report/run_report.h"
#include "run/skipped_hosts.h"
#include "settings/config_lookup.h"

namespace {

// The limit holds for one scontrol call. A plan is carried out one change after another, so its
// whole duration can be many times this.
constexpr std::chrono::seconds kScontrolLimit{30};
constexpr double kDefaultDrainShare = 0.1;

// The nodes --undrain re-checks: host -> index into the node table read before the run.
std::map<std::string, std::size_t> rechecked_nodes;
// Filled by select_undrain_hosts before the run and read by slurm_drain_step after it. The indexes
// in `rechecked_nodes` point into this very table, so it must not be reordered, filtered or read
// anew in between.
std::vector<Slurm_Node> undrain_node_table;

// Slurm's answer to a command: its standard error, else its output, on one line.
std::string slurm_answer(const RunResult &result) {
    // Line breaks inside the answer become blanks so that it fits one log line: "a\nb\n" is shown
    // as "a b".
    std::string text(trim(result.err.empty() ? result.out : result.err, " \r\n\t"));
    std::replace(text.begin(), text.end(), '\n', ' ');
    // A silent command still needs a reason in the log: the time limit if it ran out, else the
    // exit status.
    if (text.empty()) text = result.timed_out ? fmt::format("{}秒内无应答", kScontrolLimit.count())
                                              : fmt::format("退出码{}", result.status);
    return text;
}

// The node table, or an ERROR naming Slurm's answer and nothing.
std::optional<std::vector<Slurm_Node>> read_node_table(Logger &logger) {
    // With -o scontrol prints one node per line, the form handed to parse_scontrol_nodes.
    const RunResult result = run_process({"scontrol", "-o", "show", "node"}, ChildEnv::inherit(), kScontrolLimit);
    // A timeout counts as a failure whatever the status, since a table cut off halfway would make
    // existing nodes look absent.
    if (result.status != 0 || result.timed_out) {
        logger.logf(ERROR, "无法读取Slurm节点信息：{}", slurm_answer(result));
        return std::nullopt;
    }
    return parse_scontrol_nodes(result.out);
}

// Runs the words as root: directly when we are, else through sudo without a prompt.
RunResult run_as_root(std::vector<std::string> words) {
    // With -n sudo fails instead of waiting for a password, so a missing right comes back as a
    // refused change and the run does not hang.
    if (::geteuid() != 0) words.insert(words.begin(), {"sudo", "-n"});
    return run_process(words, ChildEnv::inherit(), kScontrolLimit);
}

// Text for the log, quoted word by word so that it can be pasted into a shell. The command that
// runs is built from the words themselves, and the sudo that run_as_root may put in front is not
// shown.
std::string shown_command(const std::vector<std::string> &words) {
    std::string line;
    for (const auto &word : words) line += (line.empty() ? "" : " ") + shell_quote(word);
    return line;
}

// The run's stamp, as its failed-items table is named ("FailedItems-{stamp}.csv").
std::string run_stamp() {
    return table_stamp(global_var.res_table_file);
}

// An absent or blank setting gives the default silently; a value that is not a number from 0 to 1
// gives it with a warning. The range check is the one used for max_skip_share.
double max_drain_share(Logger &logger, const std::string &config_file) {
    const auto value = get_config(config_file, "slurm", "max_drain_share");
    if (!value || trim(*value).empty()) return kDefaultDrainShare;
    if (const auto share = parse_skip_share(*value)) return *share;
    logger.logf(WARNING, "配置项slurm->max_drain_share的值{}不是0到1之间的数，按{}处理", value->substr(0, 40),
                kDefaultDrainShare);
    return kDefaultDrainShare;
}

// Nothing but "1" switches this on: an absent key, "true" or "yes" all leave it off, without a
// warning.
bool drain_unreachable(const std::string &config_file) {
    const auto value = get_config(config_file, "slurm", "drain_unreachable");
    return value && trim(*value) == "1";
}

// Reduces the report's items so far to level, host and check id, which faulty_hosts turns into a
// map from host to strings. A missing level or check id becomes empty text, and a host that is not
// a string becomes no host. The `host` key itself must be present in an item, since it is read
// without a fallback.
std::map<std::string, std::vector<std::string>> run_faults(bool unreachable_too) {
    std::vector<Run_Item> items;
    for (const auto &item : run_report().items_so_far())
        items.push_back({item.value("level", ""),
                         item["host"].is_string() ? std::optional(item["host"].get<std::string>()) : std::nullopt,
                         item.value("check_id", "")});
    return faulty_hosts(items, unreachable_too);
}

// Used for trial runs as well as real ones, so these lines tell what is planned, not what Slurm
// has accepted. The outcome of a change is logged by apply_plan.
void log_entry(Logger &logger, const Drain_Entry &entry) {
    switch (entry.action) {
    case Drain_Action::drain:
        logger.logf(INFO, "[{}] 排空Slurm节点{}，原因：{}", entry.host, entry.node, entry.reason);
        break;
    case Drain_Action::resume: logger.logf(INFO, "[{}] 复查通过，恢复Slurm节点{}", entry.host, entry.node); break;
    case Drain_Action::update_reason:
        logger.logf(INFO, "[{}] 复查未通过，Slurm节点{}保持排空，原因更新为：{}", entry.host, entry.node, entry.reason);
        break;
    case Drain_Action::leave:
        logger.logf(INFO, "[{}] Slurm节点{}已是{}（原因：{}），保持不变", entry.host, entry.node, entry.state,
                    entry.reason.empty() ? "无" : entry.reason);
        break;
    case Drain_Action::unknown: logger.logf(WARNING, "[{}] Slurm中没有对应的节点，未排空", entry.host); break;
    }
    // An entry without words needs no change in Slurm, and apply_plan passes over it by the same
    // test.
    if (const auto words = scontrol_words(entry); !words.empty()) logger.logf(INFO, "    {}", shown_command(words));
}

// Carries out the plan's changes; a change Slurm refuses is an ERROR with its answer.
void apply_plan(Logger &logger, const Drain_Plan &plan) {
    // The changes are independent commands: one that is refused is logged and the next is still
    // tried, so a plan can end up partly applied.
    for (const auto &entry : plan.entries) {
        const auto words = scontrol_words(entry);
        if (words.empty()) continue;
        const RunResult result = run_as_root(words);
        if (result.status == 0 && !result.timed_out) {
            logger.logf(DEBUG, "已执行：{}", shown_command(words));
            continue;
        }
        // A refused update of the reason is reported with the wording for draining, since it also
        // concerns a node that is to stay drained.
        if (entry.action == Drain_Action::resume)
            logger.logf(ERROR, "[{}] Slurm拒绝恢复节点{}：{}", entry.host, entry.node, slurm_answer(result));
        else
            logger.logf(ERROR, "[{}] Slurm拒绝排空节点{}：{}", entry.host, entry.node, slurm_answer(result));
    }
}

void report_plan(Logger &logger, const Drain_Plan &plan, bool apply, const char *what, const char *option) {
    logger.logf(INFO, "Slurm{}计划（{}）：{}个节点", what,
                apply ? std::string("执行") : fmt::format("试运行，不执行；{}=apply 时执行", option), plan.entries.size());
    for (const auto &entry : plan.entries) log_entry(logger, entry);
    // Written before any change is made, so the flag says that the plan is to be carried out, not
    // that it succeeded. It is false for a plan over the share even with "=apply", because
    // drain_step then changes nothing.
    run_report().set_drain_plan(drain_plan_json(plan, apply && !plan.over_share));
}

void drain_step(const Run_Context &run, bool apply, const std::string &config_file) {
    const double share = max_drain_share(run.logger, config_file);
    const auto faulty = run_faults(drain_unreachable(config_file));
    // Without a faulty host scontrol is not called at all, so such a run gets through this step
    // even where Slurm does not answer. The report still receives a plan, an empty one.
    if (faulty.empty()) {
        run.logger.log(INFO, "本次运行没有需要排空的节点");
        run_report().set_drain_plan(drain_plan_json(Drain_Plan{{}, run.hosts.size(), share, false}, false));
        return;
    }
    const auto nodes = read_node_table(run.logger);
    // The error is already logged. The step ends without a plan in the report, but the run itself
    // is not ended.
    if (!nodes) return;
    // The host names the nodes reported during the run, for matching hosts to Slurm nodes. A host
    // that reported none has no entry.
    std::map<std::string, std::string> recorded;
    for (const auto &[host, facts] : all_reported_facts.snapshot())
        if (const auto name = facts.find("hostname"); name != facts.end()) recorded[host] = name->second;
    // Skipped hosts count towards the total, so the share is measured against all hosts the run
    // began with and does not tighten as hosts drop out.
    const std::size_t hosts = run.hosts.size() + global_var.not_checked.size();
    const Drain_Plan plan = make_drain_plan(faulty, recorded, *nodes, run_stamp(), hosts, share);
    report_plan(run.logger, plan, apply, "排空", "--drain");
    // A trial run ends here, before the share is tested, so the error below appears only with
    // "=apply".
    if (!apply) return;
    // The share is all or nothing: a plan above it drains no node, not even the first few. The
    // message counts just the entries that would drain a node, leaving out those already drained
    // or unknown to Slurm.
    if (plan.over_share) {
        const auto drains = std::count_if(plan.entries.begin(), plan.entries.end(),
                                          [](const Drain_Entry &e) { return e.action == Drain_Action::drain; });
        run.logger.logf(ERROR, "排空计划涉及{}个节点（共{}个），超过slurm->max_drain_share={}允许的比例，未排空任何节点",
                        drains, hosts, share);
        return;
    }
    apply_plan(run.logger, plan);
}

}  // namespace

Undrain_Hosts select_undrain_hosts(Logger &logger, const std::vector<std::string> &hosts,
                                   const std::map<std::string, std::string> &host_names) {
    const auto nodes = read_node_table(logger);
    // read_node_table has logged the reason by now.
    if (!nodes) throw Exit_Request(1);
    Undrain_Hosts selected;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        const Slurm_Node &node = (*nodes)[i];
        // Both conditions are needed: the prefix in the reason marks the drains made by this tool,
        // so a node drained by hand or for another reason is neither re-checked nor resumed.
        if (!slurm_node_drained(node) || !node.reason.starts_with(DRAIN_REASON_PREFIX)) continue;
        // The match runs from host to node, so the search goes backwards: it takes the first host
        // whose matching node is the one at index i. A host with no known name is matched with an
        // empty one. As a host has one match, it cannot be selected for two nodes.
        const auto host = std::find_if(hosts.begin(), hosts.end(), [&](const std::string &h) {
            const auto name = host_names.find(h);
            return match_slurm_node(*nodes, h, name == host_names.end() ? "" : name->second) == i;
        });
        if (host == hosts.end()) {
            logger.logf(WARNING, "Slurm节点{}不在配置的节点中，未复查", node.name);
            continue;
        }
        selected.hosts.push_back(*host);
        rechecked_nodes[*host] = i;
        for (auto &id : reason_check_ids(node.reason)) ids.push_back(std::move(id));
    }
    // This also covers the case where drained nodes were found but none belongs to a configured
    // host; each of those has had its own warning.
    if (selected.hosts.empty()) {
        logger.log(INFO, "没有由qk-vorn排空的Slurm节点需要复查");
        throw Exit_Request(0);
    }
    // Kept for slurm_drain_step, because the indexes stored above are valid for this table alone.
    undrain_node_table = *nodes;
    // The ids of all selected nodes are pooled, so every selected host gets the same tests,
    // including those that only another node's reason names.
    selected.test_list = tests_of_check_ids(ids);
    logger.logf(INFO, "复查qk-vorn排空的Slurm节点：{}，测试：{}", fmt::join(selected.hosts, ","),
                selected.test_list.empty() ? "无" : selected.test_list);
    return selected;
}

// When both options are set, --drain wins and the undrain plan is not made; with neither, the step
// does nothing.
void slurm_drain_step(const Run_Context &run, const Options &options, const std::string &config_file) {
    if (options.drain) {
        run_report().begin_phase("Slurm排空");
        drain_step(run, *options.drain == "apply", config_file);
    } else if (options.undrain) {
        run_report().begin_phase("Slurm恢复");
        // Unreachable hosts are asked for here whatever drain_unreachable says, since a node that
        // could not be reached has not passed its re-check.
        const Drain_Plan plan = make_undrain_plan(rechecked_nodes, run_faults(true), undrain_node_table, run_stamp());
        report_plan(run.logger, plan, *options.undrain == "apply", "恢复", "--undrain");
        // The share limit is tested in drain_step alone; an undrain plan is applied in full.
        if (*options.undrain == "apply") apply_plan(run.logger, plan);
    }
}
