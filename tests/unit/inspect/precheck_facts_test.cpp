// The inventory facts of the pre-check across hosts: the per-host values as read, grouped after
// the pre-check, and the WARNING lines that name the odd hosts.
#include "inspect/precheck_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "../support/temp_log.h"
#include "report/check_ids.h"
#include "report/differing_values.h"
#include "executor/host_tables.h"

namespace {

// Every message at WARNING or worse of the detailed log, in order, as "LEVEL:message".
std::vector<std::string> findings(const TempLog &log) {
    return log.messages_at({"WARNING", "ERROR"});
}

// Gives nullopt both for a host with no facts at all and for a host that lacks just this one, so a
// test can tell an unrecorded fact from an empty value.
std::optional<std::string> fact_of(const std::string &host, const char *fact) {
    const auto facts = all_inventory_facts.get(host);
    if (!facts || !facts->contains(fact)) return std::nullopt;
    return facts->at(fact);
}

}  // namespace

TEST(OddInventoryFacts, NamesTheHostsWhoseValueDiffers) {
    using Values = std::vector<std::optional<std::string>>;  // hosts h1, h2, ... in list order
    struct Case {
        const char *name, *fact;
        Values values;
        std::vector<std::string> lines;
    };
    // With 3 hosts against 1 the majority is named once and only the odd host gets a line. At 2
    // against 2 there is no majority, so each value gets a line, in order of first appearance. In
    // the last case the unread h3 is not counted, so the majority is 2 nodes and not 3.
    const Case cases[] = {
        {"one odd host",
         inventory_fact::gpu_model,
         {"0x7c5e:0x0b08", "0x7c5e:0x0b08", "0x7c5e:0x0b10", "0x7c5e:0x0b08"},
         {"WARNING:GPU型号 0x7c5e:0x0b10：[h3]（多数3个节点为 0x7c5e:0x0b08）"}},
        {"a tie lists every value",
         inventory_fact::mtu,
         {"9000", "1500", "1500", "9000"},
         {"WARNING:网卡MTU 9000：[h1, h4]（无多数，各值节点数相同）",
          "WARNING:网卡MTU 1500：[h2, h3]（无多数，各值节点数相同）"}},
        {"all equal", inventory_fact::locked_memory, {"unlimited", "unlimited", "unlimited"}, {}},
        {"an unread host is no value of its own", inventory_fact::vbios, {"1.16.6", std::nullopt, "1.16.6"}, {}},
        {"an unread host is left out of the groups",
         inventory_fact::nic_rate,
         {"200", "100", std::nullopt, "200"},
         {"WARNING:RDMA网卡速率 100：[h2]（多数2个节点为 200）"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        all_inventory_facts.clear();
        // Both tables are globals. Without this, records of the previous case would be counted in
        // the size check below.
        all_differing_values.clear();
        std::vector<std::string> hosts;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            hosts.push_back("h" + std::to_string(i + 1));
            // A nullopt value is not recorded at all, so that host has no entry for the fact, as
            // after a failed read.
            if (c.values[i]) record_inventory_fact(hosts.back(), c.fact, *c.values[i]);
        }
        // h9 has a value of its own but is not in the list passed to the report. Were the whole
        // table grouped, even the "all equal" case would produce a finding.
        record_inventory_fact("h9", c.fact, "not one of the run's hosts");
        report_odd_inventory_facts(log.logger, hosts);
        EXPECT_EQ(findings(log), c.lines);
        const auto kept = all_differing_values.snapshot();
        // One record is kept per fact, not per line: the tie writes two lines but still gives one
        // record.
        ASSERT_EQ(kept.size(), c.lines.empty() ? 0u : 1u);
        // Has to come before the checks below, which index kept[0] and c.lines[0]; both are empty
        // when nothing differs.
        if (kept.empty()) continue;
        EXPECT_EQ(kept[0].item, c.fact);
        // Cuts the "WARNING:" prefix at the first colon and looks up the id from the message text,
        // so the log line and the kept record must lead to the same check.
        EXPECT_EQ(kept[0].check_id, check_id(c.lines[0].substr(c.lines[0].find(':') + 1)));
        // Rules out a match in which the message text is unknown and both sides merely carry the
        // catch-all id.
        EXPECT_NE(kept[0].check_id, OTHER_CHECK_ID);
        EXPECT_FALSE(kept[0].must_be_unique);
    }
    all_inventory_facts.clear();
    all_differing_values.clear();
}

// Several facts differ at once: each gets its lines, in the fixed order of the facts, and its own
// record with the hosts kept whole.
TEST(OddInventoryFacts, EachFactInItsOrderWithItsOwnRecord) {
    TempLog log;
    all_inventory_facts.clear();
    all_differing_values.clear();
    std::vector<std::string> hosts;
    for (int i = 1; i <= 8; ++i) {
        hosts.push_back("10.0.0." + std::to_string(i));
        // The CPU mode is recorded before the GPU count, yet the GPU count is reported first
        // below: the order comes from the facts and not from the recording.
        record_inventory_fact(hosts.back(), inventory_fact::cpu_mode, i == 8 ? "powersave" : "performance");
        // Hosts 3 to 8 hold " 8\n" and hosts 1 and 2 hold "7". The message shows a plain 8, so
        // surrounding whitespace is dropped.
        record_inventory_fact(hosts.back(), inventory_fact::gpu_count, i >= 3 ? " 8\n" : "7");
    }
    report_odd_inventory_facts(log.logger, hosts);
    EXPECT_EQ(findings(log),
              (std::vector<std::string>{"WARNING:GPU数量 7：[10.0.0.1, 10.0.0.2]（多数6个节点为 8）",
                                        "WARNING:CPU模式 powersave：[10.0.0.8]（多数7个节点为 performance）"}));
    const auto kept = all_differing_values.snapshot();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].check_id, "inventory.odd_gpu_count");
    // The first group is the majority with its 6 hosts, although the value 7 of host 1 was
    // recorded earlier.
    EXPECT_EQ(kept[0].grouping.groups.at(0).hosts.size(), 6u);
    EXPECT_EQ(kept[1].check_id, "inventory.odd_cpu_mode");
    all_inventory_facts.clear();
    all_differing_values.clear();
}

TEST(InventoryFacts, ValuesAsTheHostHoldsThem) {
    // Values are trimmed before they are compared, so " 9000" and "9000" count once, and the first
    // appearance sets the order.
    EXPECT_EQ(distinct_values({" 9000", "1500 ", "9000"}), "9000, 1500");
    EXPECT_EQ(distinct_values({}), "");
    // The first line is the echoed command and must not be taken for a governor, nor may the error
    // text of cat in the next check.
    EXPECT_EQ(cpu_governors("cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor\r\nperformance\r\n"
                            "powersave\r\n"),
              (std::vector<std::string>{"performance", "powersave"}));
    EXPECT_TRUE(cpu_governors("cat x\r\ncat: '/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor': No such file "
                              "or directory\r\n")
                    .empty());

    // GPU files as the inventory writes them, listed out of order: GPU10 has another VBIOS, and
    // its value comes last, whatever order the directory gave.
    TempLog log;
    std::vector<std::filesystem::path> files;
    for (int n : {10, 2, 0}) {
        files.push_back(log.dir / ("GPU" + std::to_string(n)));
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before record_gpu_facts reads it. In the order given, with GPU10 first,
        // the VBIOS list would read "1.15.2, 1.16.6".
        std::ofstream(files.back()) << "[GPU]\nIndex=" << n << "\nVBIOS=" << (n == 10 ? "1.15.2" : "1.16.6")
                                    << "\nVENDER=0x7c5e\nDEVICE=0x0b08\n\n[VANLK_SPEED]\n";
    }
    all_inventory_facts.clear();
    record_gpu_facts("10.0.0.1", files);
    // A host without GPU files still gets a count of "0", but no model: an empty model would
    // otherwise stand as a value of its own when hosts are grouped.
    record_gpu_facts("10.0.0.2", {});
    EXPECT_EQ(fact_of("10.0.0.1", inventory_fact::gpu_count), "3");
    EXPECT_EQ(fact_of("10.0.0.1", inventory_fact::gpu_model), "0x7c5e:0x0b08");
    EXPECT_EQ(fact_of("10.0.0.1", inventory_fact::vbios), "1.16.6, 1.15.2");
    EXPECT_EQ(fact_of("10.0.0.2", inventory_fact::gpu_count), "0");
    EXPECT_EQ(fact_of("10.0.0.2", inventory_fact::gpu_model), std::nullopt);
    all_inventory_facts.clear();
}
