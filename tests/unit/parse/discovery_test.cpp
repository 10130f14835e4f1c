// Readings of ibstat, driver listings, mst status -v and bnxtlist, with replies captured from the
// lab's fake tools (trimmed to the lines that matter).
#include <gtest/gtest.h>

#include <stdexcept>

#include "parse/discovery.h"

#include "../support/realworld.h"

namespace {

using Names = std::vector<std::string>;

// Two 200 Gb/s RoCE compute NICs and a 25 Gb/s management NIC.
const char *const kIbstatRoce = R"(CA 'mlx5_0'
	CA type: MT4129
	Number of ports: 1
	Port 1:
		State: Active
		Physical state: LinkUp
		Rate: 200
		Link layer: Ethernet
CA 'mlx5_1'
	CA type: MT4129
	Port 1:
		State: Active
		Physical state: LinkUp
		Rate: 200
		Link layer: Ethernet
CA 'mlx5_2'
	CA type: MT4127
	Port 1:
		State: Active
		Physical state: LinkUp
		Rate: 25
		Link layer: Ethernet)";

// InfiniBand: the first compute NIC is down, the second slow; a fast Ethernet NIC elsewhere.
const char *const kIbstatIb = R"(CA 'mlx5_0'
	Port 1:
		State: Down
		Physical state: Disabled
		Rate: 200
		Link layer: InfiniBand
CA 'mlx5_1'
	Port 1:
		State: Active
		Physical state: LinkUp
		Rate: 100
		Link layer: InfiniBand
CA 'mlx5_2'
	Port 1:
		State: Active
		Physical state: LinkUp
		Rate: 200
		Link layer: Ethernet)";

// A dual-port CA: only its first port is read.
const char *const kIbstatTwoPorts = R"(CA 'mlx5_4'
	Number of ports: 2
	Port 1:
		State: Down
		Physical state: Polling
		Rate: 10
		Link layer: InfiniBand
	Port 2:
		State: Active
		Physical state: LinkUp
		Rate: 400
		Link layer: InfiniBand)";

// The device table carries the address in its third column and the RDMA name in its fourth. The
// cable row below also pairs an address with an mlx5 name, one column further left, so a reader
// that looked for an address anywhere in the reply would return mlx5_9 for c9:00.0.
const char *const kMstHealthy =
    "sudo mst status -v\r\n"
    "MST modules:\r\n------------\r\n    MST PCI module is not loaded\r\n    MST PCI configuration module loaded\r\n"
    "PCI devices:\r\n------------\r\n"
    "DEVICE_TYPE             MST                           PCI       RDMA            NET             NUMA\r\n"
    "ConnectX7(rev:0)        /dev/mst/mt4129_pciconf0      15:00.0   mlx5_0          net-ens1f0      0\r\n"
    "ConnectX7(rev:0)        /dev/mst/mt4129_pciconf1      45:00.0   mlx5_1          net-ens1f1      1\r\n"
    "ConnectX6LX(rev:0)      /dev/mst/mt4127_pciconf2      e1:00.0   mlx5_2          net-eth0        1\r\n"
    "\r\n"
    "Cable devices:\r\n---------------\r\n"
    "mt4129_pciconf0_cable_0 c9:00.0   mlx5_9  cable\r\n";

// Addresses here carry the PCI domain, 0000:15:00.0, while the candidates the tests pass are
// written 15:00.0, so a lookup has to bridge the two forms. The reply also keeps the echoed
// command, the rules and the header, none of which may count as a row.
const char *const kBnxtlist =
    "bnxtlist\r\n"
    "----------------------------------------------------------------------------------\r\n"
    " Idx | PCIe Address | RoCE Dev | Interface | MAC Address       | PN               | Link\r\n"
    "----------------------------------------------------------------------------------\r\n"
    " 1   | 0000:15:00.0 | bnxt_re0 | ens1f0 | 00:0a:f7:01:01:11 | BCM957508-P2100G | Up 200G\r\n"
    " 2   | 0000:45:00.0 | bnxt_re1 | ens1f1 | 00:0a:f7:01:02:12 | BCM957508-P2100G | Up 200G\r\n";

}  // namespace

// Each reply is checked twice from one parse: once as formatted text, which shows rate and
// physical state, and once through the selection at 200. The second check is needed because the
// formatted text does not show whether the port's State is Active.
TEST(DiscoveryParse, CaTableReadsEachCaFromItsOwnBlock) {
    struct Case {
        const char *name;
        std::string ibstat;
        // A CA whose block has no port lines still gets an entry, (0, ''), while a reply with no
        // CA header at all gives "{}" and no error.
        std::string formatted;
        // A CA is listed when its rate is at least 200, its link is LinkUp and its State is
        // Active. In kIbstatIb, mlx5_0 has the rate but is Disabled, mlx5_1 is up but at 100, so
        // mlx5_2 alone remains.
        Names fast_and_up;
    };
    // With two ports, the active one supplies the figures wherever it stands: kIbstatTwoPorts has
    // port 1 Polling at 10 and port 2 Active at 400, and the entry is (400, 'LinkUp'). ibstat/7 is
    // the reverse, where port 2 is the one that is down and 40 is kept.
    const Case cases[] = {
        {"roce", kIbstatRoce, "{'mlx5_0': (200, 'LinkUp'), 'mlx5_1': (200, 'LinkUp'), 'mlx5_2': (25, 'LinkUp')}",
         {"mlx5_0", "mlx5_1"}},
        {"ib with a port down", kIbstatIb,
         "{'mlx5_0': (200, 'Disabled'), 'mlx5_1': (100, 'LinkUp'), 'mlx5_2': (200, 'LinkUp')}", {"mlx5_2"}},
        {"a dual-port card stands by its active port", kIbstatTwoPorts, "{'mlx5_4': (400, 'LinkUp')}", {"mlx5_4"}},
        {"a header without ports does not borrow the next CA's",
         "CA 'bnxt_re0'\n\tCA type: BCM\nCA 'bnxt_re1'\n\t\tState: Active\n\t\tPhysical state: LinkUp\n\t\tRate: 200\n",
         "{'bnxt_re0': (0, ''), 'bnxt_re1': (200, 'LinkUp')}", {"bnxt_re1"}},
        {"no ibstat", "ibstat\r\nbash: ibstat: command not found", "{}", {}},
        // Real captures, as the reply to "ibstat" reaches the reader.
        {"ibstat/1: 8 active 400G IB, one 100G RoCE, three Ethernet ports down", node_reply("ibstat", "", realworld_capture("ibstat", 1)),
         "{'mlx5_0': (400, 'LinkUp'), 'mlx5_1': (100, 'LinkUp'), 'mlx5_10': (400, 'LinkUp'), "
         "'mlx5_11': (400, 'LinkUp'), 'mlx5_2': (40, 'Disabled'), 'mlx5_3': (400, 'LinkUp'), "
         "'mlx5_4': (400, 'LinkUp'), 'mlx5_5': (400, 'LinkUp'), 'mlx5_6': (400, 'LinkUp'), "
         "'mlx5_7': (40, 'Disabled'), 'mlx5_8': (40, 'Disabled'), 'mlx5_9': (400, 'LinkUp')}",
         {"mlx5_0", "mlx5_10", "mlx5_11", "mlx5_3", "mlx5_4", "mlx5_5", "mlx5_6", "mlx5_9"}},
        {"ibstat/3: LinkUp but State Down (no subnet manager) is not up",
         node_reply("ibstat mlx5_7", "", realworld_capture("ibstat", 3)), "{'mlx5_7': (200, 'LinkUp')}", {}},
        {"ibstat/4: umad debug lines; port 1 disabled, port 2 active at 56",
         node_reply("ibstat", "", realworld_capture("ibstat", 4)), "{'mlx4_0': (56, 'LinkUp')}", {}},
        {"ibstat/5: two 100G RoCE ports", node_reply("ibstat", "", realworld_capture("ibstat", 5)),
         "{'mlx5_0': (100, 'LinkUp'), 'mlx5_1': (100, 'LinkUp')}", {}},
        {"ibstat/6: an ibpanic line after the block", node_reply("ibstat", "", realworld_capture("ibstat", 6)),
         "{'mlx5_7': (200, 'LinkUp')}", {"mlx5_7"}},
        {"ibstat/7: dual port, port 2 down at 10", node_reply("ibstat", "", realworld_capture("ibstat", 7)),
         "{'mlx4_0': (40, 'LinkUp')}", {}},
        {"ibstat/8: one port down", node_reply("ibstat", "", realworld_capture("ibstat", 8)),
         "{'mlx5_1': (100, 'Disabled')}", {}},
    };
    for (const auto &c : cases) {
        // All cases share the same two assertions, so a failure would not tell which reply caused
        // it without this name.
        SCOPED_TRACE(c.name);
        const Ca_Table table = parse_ca_table(c.ibstat);
        EXPECT_EQ(format_ca_table(table), c.formatted);
        EXPECT_EQ(fast_and_up_cas(table, 200), c.fast_and_up);
    }
}

// The answer rests on the link layer of an active port in the named CA's own block: InfiniBand
// gives "ib" and Ethernet gives "roce". An unknown CA, a CA with no active port and a block
// without a link layer all give no value instead of a guess.
TEST(DiscoveryParse, NetworkTypeFromTheCasOwnActivePort) {
    // ibstat/3 (a port Down though LinkUp) placed before the active RoCE cards of ibstat/5.
    const std::string down_then_active =
        node_reply("ibstat", "", realworld_capture("ibstat", 3) + realworld_capture("ibstat", 5));
    struct Case {
        std::string ibstat;
        const char *ca;
        std::optional<std::string> type;
    };
    // In kIbstatTwoPorts the first port is down, so "ib" for mlx5_4 has to come from port 2. In
    // down_then_active the mlx5_7 block comes first and is down, so a search that ran past its end
    // would meet the active Ethernet ports that follow and wrongly answer "roce".
    const Case cases[] = {
        {kIbstatRoce, "mlx5_1", "roce"},
        // mlx5_0 is down: mlx5_1's active InfiniBand port says nothing about it.
        {kIbstatIb, "mlx5_0", std::nullopt},
        {kIbstatIb, "mlx5_2", "roce"},
        {kIbstatTwoPorts, "mlx5_4", "ib"},
        {kIbstatRoce, "mlx5_7", std::nullopt},
        // The name is literal text, not a pattern.
        {kIbstatRoce, "mlx5.0", std::nullopt},
        {kIbstatRoce, "mlx5_(0)", std::nullopt},
        {"CA 'mlx5_0'\n\t\tState: Down\n\t\tLink layer: Ethernet\n", "mlx5_0", std::nullopt},
        {down_then_active, "mlx5_7", std::nullopt},
        {down_then_active, "mlx5_0", "roce"},
        {node_reply("ibstat", "", realworld_capture("ibstat", 1)), "mlx5_2", std::nullopt},
        {node_reply("ibstat", "", realworld_capture("ibstat", 1)), "mlx5_1", "roce"},
        {node_reply("ibstat", "", realworld_capture("ibstat", 1)), "mlx5_9", "ib"},
        {node_reply("ibstat", "", realworld_capture("ibstat", 7)), "mlx4_0", "ib"},
        // The excerpt ends before port 2's link layer.
        {node_reply("ibstat", "", realworld_capture("ibstat", 4)), "mlx4_0", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ca);
        EXPECT_EQ(network_type(c.ibstat, c.ca), c.type);
    }
}

// A chain lists PCI addresses from the root port down to the device, separated by slashes. With
// four hops the switch path and the head are both the first two. With two hops they part: the head
// keeps both, but no switch lies between, so the switch path is empty.
TEST(DiscoveryParse, PcieChainPieces) {
    struct Case {
        const char *chain;
        const char *switch_path, *head, *address;
    };
    // The short address is the last hop without its domain, so 0000:13:00.0 becomes 13:00.0. A
    // single hop is its own head, and an empty chain gives three empty strings, not an error.
    const Case cases[] = {
        {"0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0", "0000:10:01.0/0000:11:00.0", "0000:10:01.0/0000:11:00.0",
         "13:00.0"},
        {"0000:e0:01.0/0000:e1:00.0", "", "0000:e0:01.0/0000:e1:00.0", "e1:00.0"},
        {"0000:e1:00.0", "", "0000:e1:00.0", "e1:00.0"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chain);
        EXPECT_EQ(gpu_switch_path(c.chain), c.switch_path);
        EXPECT_EQ(chain_head(c.chain), c.head);
        EXPECT_EQ(short_address(c.chain), c.address);
    }
}

// PCI addresses go in and the RDMA names of the matching rows come out. mlx5_2 at e1:00.0 is in
// the table but is never a candidate, so it must not appear in a result.
TEST(DiscoveryParse, MstDeviceTableWithoutCableSection) {
    struct Case {
        const char *name;
        std::string reply;
        Names candidates, expected;
    };
    // The first case passes 15:00.0 twice and still expects mlx5_0 once, so repeated candidates do
    // not repeat names. A reply saying the tool is missing gives an empty list here, unlike the
    // bnxtlist reader, which throws.
    const Case cases[] = {
        {"both compute NICs", kMstHealthy, {"15:00.0", "15:00.0", "45:00.0"}, {"mlx5_0", "mlx5_1"}},
        {"one candidate", kMstHealthy, {"45:00.0"}, {"mlx5_1"}},
        {"a cable row is no device", kMstHealthy, {"c9:00.0"}, {}},
        {"no mst tool", "sudo mst status -v\r\nsudo: mst: command not found\r\n", {"15:00.0"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mst_compute_names(c.reply, c.candidates), c.expected);
    }
    // Once the header has been seen, a row too short to hold its PCI column is an error. Returning
    // an empty list instead would look the same as a node without matching NICs.
    EXPECT_THROW(mst_compute_names("DEVICE_TYPE MST PCI RDMA\r\nConnectX7 /dev/mst/x\r\n", {"15:00.0"}),
                 std::runtime_error);
    // This row does reach the PCI column and matches the candidate, but the RDMA name after it is
    // absent, which is an error too.
    EXPECT_THROW(mst_compute_names("DEVICE_TYPE MST PCI RDMA\r\nConnectX7 /dev/mst/x 15:00.0\r\n", {"15:00.0"}),
                 std::runtime_error);
}

// In both replies the entry that matters comes last, so a reader that stopped early, or failed on
// long input, could not pass.
TEST(DiscoveryParse, LongRepliesAreReadWhole) {
    std::string mst = "DEVICE_TYPE MST PCI RDMA NET NUMA\r\n";
    // The filler rows are well formed, but their address 00:00.0 is not the candidate, so the one
    // match possible is the row appended after them.
    for (int i = 0; i < 5000; ++i) mst += "ConnectX7(rev:0) /dev/mst/mt4129_pciconf" + std::to_string(i) + " 00:00.0 x y 0\r\n";
    mst += "ConnectX7(rev:0) /dev/mst/last 15:00.0 mlx5_77 net-ens1f0 0\r\n";
    EXPECT_EQ(mst_compute_names(mst, {"15:00.0"}), Names{"mlx5_77"});

    std::string ibstat;
    // These CAs are down and have no link layer line. That makes mlx5_0 a test of block limits as
    // well: a search that left its block would run on to the InfiniBand port of mlx5_last.
    for (int i = 0; i < 2000; ++i) ibstat += "CA 'mlx5_" + std::to_string(i) + "'\n\t\tState: Down\n\t\tPhysical state: Polling\n\t\tRate: 10\n";
    ibstat += "CA 'mlx5_last'\n\t\tState: Active\n\t\tPhysical state: LinkUp\n\t\tRate: 400\n\t\tLink layer: InfiniBand\n";
    const auto table = parse_ca_table(ibstat);
    // 2000 filler CAs and the last one make 2001. The check is fatal because back() on an empty
    // table would be undefined.
    ASSERT_EQ(table.size(), 2001u);
    EXPECT_EQ(table.back().rate, 400);
    EXPECT_EQ(network_type(ibstat, "mlx5_0"), std::nullopt);
    EXPECT_EQ(network_type(ibstat, "mlx5_last"), "ib");
}

TEST(DiscoveryParse, BnxtlistRows) {
    // The extra parentheses around the expected list are needed: the preprocessor does not treat
    // braces as grouping, so the comma inside would split it into two macro arguments.
    EXPECT_EQ(bnxtlist_compute_names(kBnxtlist, {"15:00.0", "45:00.0"}), (Names{"bnxt_re0", "bnxt_re1"}));
    EXPECT_EQ(bnxtlist_compute_names(kBnxtlist, {"45:00.0"}), Names{"bnxt_re1"});
    // A reply holding just the echoed command means that no rows were printed, which is a valid
    // empty result.
    EXPECT_EQ(bnxtlist_compute_names("bnxtlist\r\n", {"45:00.0"}), Names{});
    // A missing tool is an error, so it cannot be mistaken for a node without such cards. Both
    // forms of the shell's message count, since a login shell puts a dash before its name.
    for (const char *missing : {"bash: bnxtlist: command not found", "-bash: bnxtlist: command not found"})
        EXPECT_THROW(bnxtlist_compute_names(std::string("bnxtlist\r\n") + missing + "\r\n", {"15:00.0"}),
                     std::runtime_error);
}

TEST(DiscoveryParse, FastAndUpSelections) {
    // mlx5_6 is LinkUp, but its State is not Active.
    const Ca_Table table = {{"mlx5_0", 200, "LinkUp", true, "MT4129"},   {"mlx5_1", 400, "LinkUp", true, "MT4129"},
                            {"mlx5_2", 200, "Polling", false, "MT4129"}, {"mlx5_3", 100, "LinkUp", true, "MT4129"},
                            {"vantor_0", 400, "LinkUp", true, ""},       {"mlx5_5", 199, "LinkUp", true, "MT4129"},
                            {"mlx5_6", 400, "LinkUp", false, "MT4129"}};
    // The result follows the order of the names passed in, not that of the table: mlx5_1 comes
    // before mlx5_0. mlx5_2 is dropped for its link, mlx5_3 for its rate and mlx5_6 for its State.
    EXPECT_EQ(keep_fast_and_up({"mlx5_1", "mlx5_2", "mlx5_3", "mlx5_6", "mlx5_0"}, table, 200), (Names{"mlx5_1", "mlx5_0"}));
    // A name that the table does not hold is an error and is not silently dropped as a slow card
    // would be.
    EXPECT_THROW(keep_fast_and_up({"mlx5_0", "mlx5_9"}, table, 200), std::runtime_error);
    // The threshold is inclusive: mlx5_0 at exactly 200 is taken and mlx5_5 at 199 is not. Here
    // the order is that of the table.
    EXPECT_EQ(fast_and_up_cas(table, 200), (Names{"mlx5_0", "mlx5_1", "vantor_0"}));
    // The second argument holds the names already accounted for, so mlx5_1 is not reported.
    // vantor_0 is fast and up as well and is not in that list, yet the expected result leaves it
    // out.
    EXPECT_EQ(misplaced_fast_cas(table, {"mlx5_1"}, 200), Names{"mlx5_0"});
    // The threshold is the configured one, on both sides of it.
    EXPECT_EQ(fast_and_up_cas(table, 400), (Names{"mlx5_1", "vantor_0"}));
    // Lowering the rate to 100 lets in mlx5_3 and mlx5_5, but mlx5_2 and mlx5_6 stay out, because
    // no threshold makes up for a link that is not up and active.
    EXPECT_EQ(fast_and_up_cas(table, 100), (Names{"mlx5_0", "mlx5_1", "mlx5_3", "vantor_0", "mlx5_5"}));
    // At 400, mlx5_0 with its 200 no longer counts as fast, so nothing is misplaced.
    EXPECT_EQ(misplaced_fast_cas(table, {"mlx5_1"}, 400), Names{});
}

TEST(DiscoveryParse, CaTypeIsTheCardsModel) {
    // ibstat/1: ConnectX-7 (MT4129) compute cards and ConnectX-6 Dx (MT4125) Ethernet cards.
    const auto table = parse_ca_table(node_reply("ibstat", "", realworld_capture("ibstat", 1)));
    // The later lookups depend on these twelve entries, so the test stops here if the capture was
    // not read in full.
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(find_ca(table, "mlx5_0")->type, "MT4129");
    EXPECT_EQ(find_ca(table, "mlx5_1")->type, "MT4125");
    // A port's lines never set the model, nor does a later CA's.
    EXPECT_EQ(parse_ca_table("CA 'a'\n\tPort 1:\n\t\tCA type: X\nCA 'b'\n\tCA type: MT4129\n")[0].type, "");
}

// An active link below the minimum rate is reported on either of two grounds: its card sits behind
// a GPU switch, or it is of the same model as a compute card. The cases vary one ground at a time.
TEST(DiscoveryParse, DegradedComputeLinks) {
    // Rows: name, rate, physical state, active, model. mlx5_0 is the node's 200G compute card.
    struct Case {
        const char *name;
        Ca_Table table;
        // behind_gpus holds the cards found by position and compute those already chosen as
        // compute cards. A name can be in the first and not in the second, which is how a slow
        // card behind a switch is caught whatever its model.
        Names behind_gpus, compute;
        long long min_rate;
        std::vector<Slow_Link> slow;
    };
    const Ca_Entry compute_card{"mlx5_0", 200, "LinkUp", true, "MT4129"};
    // The two cases with another model differ in position alone: MT4125 elsewhere is ignored,
    // while BCM57508 behind a switch is reported. Two empty models do not count as equal, or cards
    // that show no model would all match each other.
    const Case cases[] = {
        {"same model at 100 behind a GPU switch", {compute_card, {"mlx5_1", 100, "LinkUp", true, "MT4129"}},
         {"mlx5_0", "mlx5_1"}, {"mlx5_0"}, 200, {{"mlx5_1", 100}}},
        {"same model at 100 elsewhere", {compute_card, {"mlx5_2", 100, "LinkUp", true, "MT4129"}}, {"mlx5_0"},
         {"mlx5_0"}, 200, {{"mlx5_2", 100}}},
        {"another model elsewhere (a management card)", {compute_card, {"mlx5_3", 100, "LinkUp", true, "MT4125"}},
         {"mlx5_0"}, {"mlx5_0"}, 200, {}},
        {"another model behind a GPU switch", {compute_card, {"bnxt_re0", 100, "LinkUp", true, "BCM57508"}},
         {"mlx5_0", "bnxt_re0"}, {"mlx5_0"}, 200, {{"bnxt_re0", 100}}},
        {"a down port is no degraded link",
         {compute_card, {"mlx5_1", 100, "Disabled", false, "MT4129"}, {"mlx5_2", 40, "Polling", false, "MT4129"}},
         {"mlx5_0", "mlx5_1"}, {"mlx5_0"}, 200, {}},
        {"no compute card: no model to compare", {{"mlx5_1", 100, "LinkUp", true, "MT4129"}}, {}, {}, 200, {}},
        {"no model shown matches nothing", {{"mlx5_0", 200, "LinkUp", true, ""}, {"mlx5_1", 100, "LinkUp", true, ""}},
         {"mlx5_0"}, {"mlx5_0"}, 200, {}},
        {"the configured threshold", {{"mlx5_0", 400, "LinkUp", true, "MT4129"}, {"mlx5_1", 200, "LinkUp", true, "MT4129"}},
         {"mlx5_0", "mlx5_1"}, {"mlx5_0"}, 400, {{"mlx5_1", 200}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(degraded_compute_links(c.table, c.behind_gpus, c.compute, c.min_rate), c.slow);
    }
    // A real node (ibstat/1): its active 100G ConnectX-6 Dx is of another model than the 400G
    // ConnectX-7 compute cards, and the down ones say nothing.
    const auto real = parse_ca_table(node_reply("ibstat", "", realworld_capture("ibstat", 1)));
    // No card is given as behind a GPU, so the model alone decides. The compute cards are the
    // eight at 400, and mlx5_1 at 100 is the one active slow card.
    EXPECT_EQ(degraded_compute_links(real, {}, fast_and_up_cas(real, 200), 200), std::vector<Slow_Link>{});
    // With 400G compute cards and one of them trained at 200, that one is named.
    const auto at_200 = parse_ca_table(node_reply("ibstat", "sed '0,/Rate: 400/s//Rate: 200/'", realworld_capture("ibstat", 1)));
    // The sed expression changes just the first "Rate: 400", which belongs to mlx5_0. At a
    // threshold of 400 that card drops out of the compute list, but it still shares its model with
    // the seven that remain, so it is reported with the rate 200.
    EXPECT_EQ(degraded_compute_links(at_200, {}, fast_and_up_cas(at_200, 400), 400),
              (std::vector<Slow_Link>{{"mlx5_0", 200}}));
}

// The pair is the option that comes before the PCI address and the subcommand that shows the QoS
// settings. Both depend on the version, so a wrong match would yield a command the tool does not
// accept.
TEST(DiscoveryParse, NiccliSyntaxByVersion) {
    using Syntax = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(niccli_syntax("v231"), Syntax({"-pci", "get_qos"}));
    EXPECT_EQ(niccli_syntax("v233"), Syntax({"-pci", "getqos"}));
    EXPECT_EQ(niccli_syntax("v234"), Syntax({"--pci", "qos --ets --show"}));
    // v232 lies between two known versions but gets no syntax: the neighbours already differ
    // (get_qos and getqos), so neither can be assumed.
    EXPECT_EQ(niccli_syntax("v232"), std::nullopt);
    // This is the echo of the version query with no answer after it. Its own text contains
    // "v[0-9]+", which must not be taken for a version.
    EXPECT_EQ(niccli_syntax("/usr/local/bin/niccli help | grep  \"NIC CLI\" | grep -oE \"v[0-9]+\""), std::nullopt);
}
