// The drain plan: which ERRORs make a host drainable, the reason within Slurm's length, the share
// that caps it, and which Slurm node a host is.
#include "run/drain_plan.h"

#include <gtest/gtest.h>

#include "report/check_ids.h"

namespace {

// Builds one node as Slurm would report it, idle and without a reason unless told otherwise. The
// address comes before the host name, and as both are strings the compiler would not notice a
// swap.
Slurm_Node node(std::string name, std::string address, std::string host_name, std::string state = "IDLE",
                std::string reason = "") {
    return {std::move(name), std::move(address), std::move(host_name), std::move(state), std::move(reason)};
}

// All four are idle with no reason, and NodeName equals the host name. Tests that need a drained
// node change a copy.
const std::vector<Slurm_Node> kNodes = {node("node1", "10.0.0.1", "node1"), node("node2", "10.0.0.2", "node2"),
                                        node("node3", "10.0.0.3", "node3"), node("node4", "10.0.0.4", "node4")};

}  // namespace

TEST(DrainPlan, WhichErrorsMakeAHostDrainable) {
    struct Case {
        const char *check_id;
        Fault_Scope scope;
    };
    // The scope depends on whether a single host can be blamed. Unreachable is kept apart from
    // host because faulty_hosts counts such hosts only when asked to.
    const Case cases[] = {
        {"precheck.iommu_on", Fault_Scope::host},
        {"precheck.locked_memory_low", Fault_Scope::host},
        {"gpu.pcie_width", Fault_Scope::host},
        {"nic.link_down", Fault_Scope::host},
        {"dmesg.link_flap", Fault_Scope::host},
        {"auto_test.faulty_host", Fault_Scope::host},
        {"precheck.ssh_between_nodes", Fault_Scope::other},  // between two hosts
        {"precheck.sudo_missing", Fault_Scope::other},       // the account's rights
        {"ping.pair_failed", Fault_Scope::other},            // a link
        {"ib_write.pair_slow", Fault_Scope::other},
        {"auto_test.faulty_link", Fault_Scope::other},
        {"config.line_invalid", Fault_Scope::other},
        {"test.config_missing", Fault_Scope::other},
        {"reach.failed", Fault_Scope::unreachable},
        {"reach.hosts_skipped", Fault_Scope::unreachable},
        {"other", Fault_Scope::other},
    };
    for (const auto &c : cases) EXPECT_EQ(fault_scope(c.check_id), c.scope) << c.check_id;
    // Every id the table names is one the tool has.
    for (const char *id : {"precheck.iommu_on", "auto_test.faulty_host", "vcoll.timeout", "reach.hosts_skipped",
                           "dmesg.link_flap", "auto_test.p2p_not_started"}) {
        bool known = false;
        // Wrapping row.id in a string_view makes this compare the text; two plain C strings would
        // compare as pointers.
        for (const auto &row : check_id_table()) known = known || std::string_view(row.id) == id;
        EXPECT_TRUE(known) << id;
    }
}

TEST(DrainPlan, FaultyHostsTakeHostScopedErrorsOnly) {
    // Each item is level, host and check id. An item without a host cannot be charged to anyone,
    // so nic.mtu_low appears nowhere in the result.
    const std::vector<Run_Item> items = {
        {"ERROR", "10.0.0.3", "precheck.iommu_on"},
        {"ERROR", "10.0.0.3", "gpu.acs_on"},
        {"ERROR", "10.0.0.3", "precheck.iommu_on"},  // once only
        {"ERROR", "10.0.0.3", "precheck.failed"},    // the pre-check's closing line: left out beside its items
        {"ERROR", "10.0.0.2", "precheck.failed"},    // ... and kept alone
        {"WARNING", "10.0.0.1", "cpu.not_performance"},
        {"ERROR", "10.0.0.2", "ping.pair_failed"},
        {"ERROR", std::nullopt, "nic.mtu_low"},
        {"ERROR", "10.0.0.4", "reach.failed"},
        {"CRITICAL", "10.0.0.1", "nic.link_down"},
    };
    using Hosts = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(faulty_hosts(items, false),
              (Hosts{{"10.0.0.1", {"nic.link_down"}},
                     {"10.0.0.2", {"precheck.failed"}},
                     {"10.0.0.3", {"gpu.acs_on", "precheck.iommu_on"}}}));
    EXPECT_EQ(faulty_hosts(items, true).at("10.0.0.4"), std::vector<std::string>{"reach.failed"});
}

TEST(DrainPlan, ReasonKeepsWithinSlurmsLength) {
    EXPECT_EQ(drain_reason({"precheck.iommu_on"}, "20270103-130000"), "qk-vorn: precheck.iommu_on 20270103-130000");
    // "qk-vorn:" takes 8 characters, the three ids with their leading spaces 12, and " S" 2, which
    // makes 22. The limit is therefore inclusive.
    EXPECT_EQ(drain_reason({"a.b", "c.d", "e.f"}, "S", 22), "qk-vorn: a.b c.d e.f S");  // exactly at the length
    // The ellipsis is three bytes in UTF-8, and bytes are what counts. Keeping "a.b c.d" would
    // need 16 + 5 + 1 = 22 bytes, one too many, so only a.b stays, at 18. The closing stamp
    // survives any of these cuts.
    EXPECT_EQ(drain_reason({"a.b", "c.d", "e.f"}, "S", 21), "qk-vorn: a.b … S");
    // Equal ids are not merged here, so sixty copies of a 31-character id are far too long and
    // force a cut at the default limit.
    std::vector<std::string> many(60, "precheck.locked_memory_mismatch");
    const std::string cut = drain_reason(many, "20270103-130000");
    EXPECT_LE(cut.size(), SLURM_REASON_MAX);
    EXPECT_TRUE(cut.ends_with(" … 20270103-130000")) << cut;
    // The ids read back from a reason, cut or not.
    EXPECT_EQ(reason_check_ids(cut).front(), "precheck.locked_memory_mismatch");
    // The last word is the stamp, not an id, and is dropped.
    EXPECT_EQ(reason_check_ids("qk-vorn: a.b c.d S"), (std::vector<std::string>{"a.b", "c.d"}));
    // A reason without the "qk-vorn:" prefix was written by somebody else, so no ids are read from
    // it even though a.b looks like one.
    EXPECT_TRUE(reason_check_ids("maintenance: a.b S").empty());
}

TEST(DrainPlan, ShareCapsTheDrainsExactlyAtTheShareAllowed) {
    struct Case {
        std::size_t planned, hosts;
        double share;
        bool within;
    };
    // The share itself is still allowed: 1 of 4 is exactly 0.25 and passes, 2 of 4 is 0.5 and does
    // not. 1 of 9 is about 0.111, just over 0.1, so nothing is rounded in favour of a drain. A
    // share of 0 forbids every drain but accepts a plan without any.
    const Case cases[] = {{1, 4, 0.25, true}, {2, 4, 0.25, false}, {1, 10, 0.1, true}, {2, 10, 0.1, false},
                          {3, 30, 0.1, true}, {1, 9, 0.1, false},  {0, 4, 0, true},    {1, 4, 0, false}};
    for (const auto &c : cases)
        EXPECT_EQ(within_drain_share(c.planned, c.hosts, c.share), c.within) << c.planned << "/" << c.hosts;
}

TEST(DrainPlan, NodesMatchByAddressThenHostNameNeverByGuess) {
    // n2 carries its own name in place of an IP address, so only names can find it. n3 and n4
    // share a host name on purpose.
    const std::vector<Slurm_Node> nodes = {node("n1", "10.0.0.1", "gpu01"), node("n2", "n2", "gpu02"),
                                           node("n3", "10.0.0.3", "twin"), node("n4", "10.0.0.4", "twin")};
    struct Case {
        const char *host, *recorded;
        // The index into nodes, or empty when there is no single match. An ambiguous name gives
        // empty rather than the first hit, because a wrong guess would drain a healthy node.
        std::optional<std::size_t> node;
    };
    const Case cases[] = {
        {"10.0.0.1", "", 0},        // NodeAddr
        {"10.0.0.9", "gpu02", 1},   // the host name the pre-check recorded
        {"10.0.0.9", "n2", 1},      // ... as the NodeName
        {"gpu01", "", 0},           // a host given by name
        {"10.0.0.9", "twin", {}},   // two nodes have it
        {"10.0.0.9", "other", {}},  // Slurm does not know it
        {"10.0.0.9", "", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(match_slurm_node(nodes, c.host, c.recorded), c.node) << c.host;
}

TEST(DrainPlan, PlanDrainsLeavesOthersDrainsAndNamesUnknownHosts) {
    // A copy, so that node2 can be shown as already drained by someone else while kNodes stays
    // idle for the last check.
    std::vector<Slurm_Node> nodes = kNodes;
    nodes[1] = node("node2", "10.0.0.2", "node2", "IDLE+DRAIN", "disk swap");
    const std::map<std::string, std::vector<std::string>> faulty = {
        {"10.0.0.2", {"gpu.acs_on"}}, {"10.0.0.3", {"precheck.iommu_on"}}, {"10.0.0.7", {"nic.link_down"}}};
    const auto plan = make_drain_plan(faulty, {}, nodes, "S", 10, 0.1);
    ASSERT_EQ(plan.entries.size(), 3u);
    EXPECT_EQ(plan.entries[0].action, Drain_Action::leave);
    // The other party's reason is carried through unchanged.
    EXPECT_EQ(plan.entries[0].reason, "disk swap");
    EXPECT_EQ(plan.entries[1].action, Drain_Action::drain);
    EXPECT_EQ(scontrol_words(plan.entries[1]),
              (std::vector<std::string>{"scontrol", "update", "NodeName=node3", "State=DRAIN",
                                        "Reason=qk-vorn: precheck.iommu_on S"}));
    EXPECT_EQ(plan.entries[2].action, Drain_Action::unknown);
    // No words means there is no command to run for a host Slurm does not know.
    EXPECT_TRUE(scontrol_words(plan.entries[2]).empty());
    EXPECT_FALSE(plan.over_share);  // one drain of ten hosts
    // With the untouched kNodes, node2 is idle and has to be drained too. That makes two of ten,
    // 0.2, which is over the share, while the node left alone above did not count.
    EXPECT_TRUE(make_drain_plan(faulty, {}, kNodes, "S", 10, 0.1).over_share);
}

TEST(DrainPlan, UndrainResumesPassingNodesAndUpdatesTheOthers) {
    // The numbers are indexes into kNodes, so 1 is node2 and 2 is node3. The second map holds the
    // hosts that still fail.
    const auto plan = make_undrain_plan({{"10.0.0.2", 1}, {"10.0.0.3", 2}}, {{"10.0.0.2", {"nic.link_down"}}},
                                        kNodes, "T");
    ASSERT_EQ(plan.entries.size(), 2u);
    // A host that still fails gets a fresh reason and no State word, so its state is not touched.
    // Only the passing node3 is resumed.
    EXPECT_EQ(scontrol_words(plan.entries[0]),
              (std::vector<std::string>{"scontrol", "update", "NodeName=node2", "Reason=qk-vorn: nic.link_down T"}));
    EXPECT_EQ(scontrol_words(plan.entries[1]),
              (std::vector<std::string>{"scontrol", "update", "NodeName=node3", "State=RESUME"}));
    // precheck.iommu_on belongs to no test that could be run again and adds nothing. The names do
    // not follow the order of the ids given: vcoll came first but is listed last.
    EXPECT_EQ(tests_of_check_ids({"precheck.iommu_on", "vcoll.timeout", "ping.pair_failed"}), "ping,vcoll_perf");
}

TEST(DrainPlan, ReasonLosesQuotesAndControlCharacters) {
    // The reason holds a double quote, a single quote, a newline and a backtick. They are removed
    // when the command words are built, whatever the entry contains, while ordinary spaces stay.
    Drain_Entry entry{"h", {}, "node1", "IDLE", "qk-vorn: a\"b'c\n`d S", Drain_Action::drain};
    EXPECT_EQ(scontrol_words(entry).back(), "Reason=qk-vorn: abcd S");
}
