// The per-host inventory facts of the pre-check and their odd ones out across hosts.
#include "inspect/precheck_facts.h"

#include <algorithm>
#include <utility>

#include "base/pcre_regex.h"
#include "base/reply.h"
#include "executor/host_tables.h"
#include "inspect/compare_odd.h"
#include "report/reported_facts.h"
#include "settings/config_lookup.h"

namespace {

// Keeps a small map of facts per host in all_inventory_facts, compares the hosts with one another
// and passes the values on to the report. Checks record facts as text, with several values of one
// host joined into one string, so the comparison works on plain strings. This list fixes which
// facts are compared and in what order. Recording has to precede both readers, since each works on
// a snapshot taken when it starts.
constexpr const char *kFacts[] = {inventory_fact::gpu_count,     inventory_fact::gpu_model, inventory_fact::vbios,
                                  inventory_fact::nic_count,     inventory_fact::nic_rate,  inventory_fact::mtu,
                                  inventory_fact::locked_memory, inventory_fact::cpu_mode};

}  // namespace

void record_inventory_fact(const std::string &ip, const char *fact, std::string_view value) {
    // A later value for the same fact replaces the earlier one.
    all_inventory_facts.update(ip, [&](std::map<std::string, std::string> &facts) { facts[fact] = trim(value); });
}

// Keeps the order of first appearance: "performance", "powersave", "performance" becomes
// "performance, powersave". The same values in another order give a different text.
std::string distinct_values(const std::vector<std::string> &values) {
    std::vector<std::string> seen;
    for (const auto &value : values) {
        std::string text(trim(value));
        if (std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(std::move(text));
    }
    std::string out;
    for (const auto &text : seen) out += (out.empty() ? "" : ", ") + text;
    return out;
}

std::vector<std::string> cpu_governors(std::string_view reply) {
    // The whole line must consist of lowercase letters and underscores, so an error message from
    // cat, with its spaces and colons, is not taken for a governor.
    static const PcreRegex governor(R"(\A[a-z_]+\z)");
    std::vector<std::string> out;
    for (const auto &line : reply_output_lines(reply))
        if (governor.contains_match(line)) out.push_back(line);
    return out;
}

void record_gpu_facts(const std::string &ip, const std::vector<std::filesystem::path> &gpu_files) {
    record_inventory_fact(ip, inventory_fact::gpu_count, std::to_string(gpu_files.size()));
    // A count of zero is still recorded, but no model or VBIOS is written for the host.
    if (gpu_files.empty()) return;
    // In GPU order (GPU2 before GPU10), not the directory's, so that joined values read alike.
    auto files = gpu_files;
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        const std::string x = a.filename().string(), y = b.filename().string();
        // The numbers carry no leading zeros, so a shorter name means a smaller number; names of
        // equal length compare as text.
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::vector<std::string> models, vbios;
    for (const auto &path : files) {
        const std::string file = path.string();
        const auto value = [&file](const char *key) {
            return std::string(trim(get_config(file, "GPU", key).value_or("")));
        };
        // A missing key reads as empty, so a file with neither id yields ":".
        models.push_back(value("VENDER") + ":" + value("DEVICE"));
        vbios.push_back(value("VBIOS"));
    }
    record_inventory_fact(ip, inventory_fact::gpu_model, distinct_values(models));
    record_inventory_fact(ip, inventory_fact::vbios, distinct_values(vbios));
}

void report_odd_inventory_facts(Logger &logger, const std::vector<std::string> &hosts) {
    const auto facts = all_inventory_facts.snapshot();
    for (const char *fact : kFacts) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto &host : hosts) {
            const auto of_host = facts.find(host);
            // A host without the fact is left out of the comparison rather than entered with an
            // empty value.
            if (of_host == facts.end()) continue;
            const auto value = of_host->second.find(fact);
            if (value != of_host->second.end()) entries.emplace_back(host, value->second);
        }
        report_odd_fact(logger, fact, entries);
    }
}

void hand_facts_to_report(const std::vector<std::string> &hosts) {
    const auto facts = all_inventory_facts.snapshot();
    const std::pair<const char *, const Host_Table<std::string> *> tables[] = {
        {"hostname", &all_hostname},           {"topo_type", &all_topo_type},
        {"qora_version", &all_qora_version},   {"nic_firmware", &all_if_firmware_version},
        {"nic_driver", &all_if_driver_version}};
    // Labels for which fact_key gives no key are not handed over.
    for (const auto &host : hosts) {
        if (const auto of_host = facts.find(host); of_host != facts.end())
            for (const auto &[label, value] : of_host->second)
                if (const auto key = fact_key(label); !key.empty()) all_reported_facts.set(host, std::string(key), value);
        // A host that is absent from a table or has only blanks there sets nothing, so the report
        // gets no empty entry from it.
        for (const auto &[key, table] : tables)
            if (auto value = table->get(host); value && !trim(*value).empty())
                all_reported_facts.set(host, key, std::string(trim(*value)));
    }
}
