// Compute-NIC discovery over scripted nodes: which NICs count, the network type, misplaced fast
// NICs, the --no_qora variant, failures, and the Broadcom tool syntax.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "global_var.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"

namespace {

const std::string kHost = "10.0.0.1";
// Scripted replies are looked up by command, and one test asserts that this line was not sent, so
// the text has to match the code under test exactly.
const std::string kMst = "sudo mst status -v";

// The sed keeps only what follows the pciDDDD:BB/ part of each link target, so a node answers with
// chains that run from the root port to the device. For example,
// ../../../../devices/pci0000:c8/0000:c8:01.0/0000:c9:00.0 becomes 0000:c8:01.0/0000:c9:00.0, the
// form the chain constants below are written in.
std::string listing(const std::string &driver) {
    return "ls -l --color=never /sys/bus/pci/drivers/" + driver + R"( | grep "devices" | sed 's/.*pci[^/]*\///')";
}

// Node texts are written with plain LF and converted here, because the replies are scripted with
// CR LF line ends, as a terminal gives them. Parsing that leaves a carriage return on a value
// would show up in the exact comparisons below.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Builds one CA block of ibstat. State and physical state are separate arguments because discovery
// treats the pair differently: Down with LinkUp can earn a subnet manager warning, while Down with
// Disabled is passed over quietly. The model matters too, since a slow card outside the GPU
// switches is judged by whether its CA type equals that of an accepted one.
std::string ca(const std::string &name, const std::string &state, const std::string &physical, int rate,
               const std::string &layer = "Ethernet", const std::string &model = "MT4129") {
    return "CA '" + name + "'\n\tCA type: " + model + "\n\tPort 1:\n\t\tState: " + state +
           "\n\t\tPhysical state: " + physical + "\n\t\tRate: " + std::to_string(rate) + "\n\t\tLink layer: " + layer +
           "\n";
}

// The management card, a ConnectX-6 Lx at 25 Gb/s.
std::string mgmt(const std::string &name) {
    return ca(name, "Active", "LinkUp", 25, "Ethernet", "MT4127");
}

// Eight GPUs behind four switches, two per switch.
const char *const kGpuChains =
    "0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0\n0000:10:01.0/0000:11:00.0/0000:12:01.0/0000:14:00.0\n"
    "0000:28:01.0/0000:29:00.0/0000:2a:00.0/0000:2b:00.0\n0000:28:01.0/0000:29:00.0/0000:2a:01.0/0000:2c:00.0\n"
    "0000:40:01.0/0000:41:00.0/0000:42:00.0/0000:43:00.0\n0000:40:01.0/0000:41:00.0/0000:42:01.0/0000:44:00.0\n"
    "0000:58:01.0/0000:59:00.0/0000:5a:00.0/0000:5b:00.0\n0000:58:01.0/0000:59:00.0/0000:5a:01.0/0000:5c:00.0\n";
// Two NICs on GPU switches, one fast NIC on a root port of its own, the management NIC.
const char *const kNicChains =
    "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0\n0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0\n"
    "0000:c8:01.0/0000:c9:00.0\n0000:e0:01.0/0000:e1:00.0\n";
// Links the PCI address of a chain to the RDMA name used in ibstat. The addresses are the last
// elements of kNicChains without the 0000: domain, so 0000:45:00.0 is found as 45:00.0 and becomes
// mlx5_1. A change to one of these constants needs the same change in the other.
const char *const kMstTable =
    "DEVICE_TYPE             MST                           PCI       RDMA            NET             NUMA\n"
    "ConnectX7(rev:0)        /dev/mst/mt4129_pciconf0      15:00.0   mlx5_0          net-ens1f0      0\n"
    "ConnectX7(rev:0)        /dev/mst/mt4129_pciconf1      45:00.0   mlx5_1          net-ens1f1      1\n"
    "ConnectX7(rev:0)        /dev/mst/mt4129_pciconf2      c9:00.0   mlx5_2          net-ens9f0      0\n"
    "ConnectX6LX(rev:0)      /dev/mst/mt4127_pciconf3      e1:00.0   mlx5_3          net-eth0        1\n\n"
    "Cable devices:\n---------------\n";
const std::string kNoDriver = "ls: cannot access '/sys/bus/pci/drivers/bnxt_en': No such file or directory\n";

// The answers of one host, healthy by default apart from ibstat, which each test supplies. A test
// replaces single fields before it hands the node to Fixture, because the constructor there copies
// the texts into the scripted world.
struct Node {
    Node(std::string ibstat_text) : ibstat(std::move(ibstat_text)) {}  // NOLINT: implicit
    std::string ibstat;
    std::string gpus = kGpuChains;
    std::string mlx = kNicChains;
    std::string bnxt = kNoDriver;
    std::string bnxtlist;
};

// Member order matters: the executor is built from the logger and directory of log, and the
// session factory from world, so both must be declared earlier. Destruction runs in reverse, which
// ends the executor before the things it was given.
struct Fixture {
    TempLog log;
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    ScopedSessionFactory use{world};
    Multi_Executor executor{"get_cluster_ib_hca", Run_Context{log.logger, "alice", "pa55word", {kHost}, log.dir.string(), ""}};

    // Resets the process-wide settings that earlier tests may have changed. A test that wants
    // another mode or threshold must therefore set it after constructing the Fixture and before
    // run().
    explicit Fixture(const Node &node) {
        global_var.no_qora = false;
        global_var.min_compute_rate = 200;
        global_var.set_cluster_type("");
        // A marker that discovery would not produce. Where a test expects an empty list, it
        // thereby proves that the run stored an empty entry and did not merely leave the old one
        // alone.
        global_var.set_mlx_list_entry(kHost, "unset");
        world->reply("ibstat", crlf(node.ibstat));
        world->reply(listing("VANTOR"), crlf(node.gpus));
        world->reply(listing("mlx5_core"), crlf(node.mlx));
        world->reply(listing("bnxt_en"), crlf(node.bnxt));
        world->reply(kMst, crlf(kMstTable));
        world->reply("bnxtlist", crlf(node.bnxtlist));
    }
    // Puts back the two settings that tests change by hand. The cluster type and the NIC list keep
    // the last result until the next Fixture resets them.
    ~Fixture() {
        global_var.no_qora = false;
        global_var.min_compute_rate = 200;
    }
    bool run() { return executor.run(); }
    std::string mlx_list() const { return global_var.mlx_list().at(kHost); }
    // Compares whole command lines, so a command with one more option or space counts as not sent.
    bool sent(const std::string &line) const {
        const auto lines = world->lines(kHost);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// mlx5_2 is left out of this ibstat although the chains and the mst table still contain it.
// Without an entry here it has no rate to be judged by, so the healthy node raises no misplacement
// warning.
const std::string kRoce = ca("mlx5_0", "Active", "LinkUp", 200) + ca("mlx5_1", "Active", "LinkUp", 200) +
                          mgmt("mlx5_3");

}  // namespace

// Traces the full path: the chain ending in 15:00.0 shares 0000:10:01.0/0000:11:00.0 with GPUs
// 13:00.0 and 14:00.0, the one ending in 45:00.0 shares 0000:40:01.0/0000:41:00.0 with 43:00.0 and
// 44:00.0. The mst table turns the two addresses into mlx5_0 and mlx5_1, and ibstat supplies
// state, rate and link layer.
TEST(DiscoveryOperation, HealthyRoceNode) {
    Fixture f{Node(kRoce)};
    EXPECT_TRUE(f.run());
    EXPECT_EQ(f.mlx_list(), "mlx5_0,mlx5_1");
    EXPECT_EQ(global_var.cluster_type(), "roce");
    EXPECT_TRUE(f.log.has("INFO", "[10.0.0.1] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']"));
    EXPECT_TRUE(f.log.has("INFO", "[10.0.0.1] 集群IB网络类型是 roce"));
    // The logged path is the NIC's chain without its last two elements, the switch port and the
    // device. Comparing at this depth is what puts NICs and GPUs on different ports of one switch
    // together.
    EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] check mlx5_core pcie: 0000:10:01.0/0000:11:00.0"));
    // A NIC is a candidate once per GPU behind its switch.
    EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] mlx calc_ib_card add ['15:00.0', '15:00.0', '45:00.0', '45:00.0']"));
    EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] bnxt calc_ib_card add []"));
    EXPECT_EQ(f.log.text().find("WARNING"), std::string::npos);
    EXPECT_FALSE(f.sent("bnxtlist"));
}

TEST(DiscoveryOperation, SlowDownAndMisplacedNics) {
    // mlx5_0 is down: left out quietly. mlx5_1, behind a GPU switch, came up at 100: left out and
    // warned, without failing the host. The fast NIC outside the GPU switches (mlx5_2) is
    // misplaced and fails the host; the GPU maker's own device never is.
    Fixture f{Node(ca("mlx5_0", "Down", "Disabled", 200, "InfiniBand") + ca("mlx5_1", "Active", "LinkUp", 100, "InfiniBand") +
               ca("mlx5_2", "Active", "LinkUp", 200) + mgmt("mlx5_3") + ca("vantor_0", "Active", "LinkUp", 400))};
    EXPECT_FALSE(f.run());
    // Neither candidate survives, one for its state and one for its rate, and without a compute
    // NIC there is no link layer to take a network type from, so that stays empty as well.
    EXPECT_EQ(f.mlx_list(), "");
    EXPECT_EQ(global_var.cluster_type(), "");
    EXPECT_TRUE(f.log.has("INFO", "[10.0.0.1] 可用计算网卡搜索结果：[]"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] 当前环境无状态为Active的IB网卡"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_1 网卡Rate为100，低于200，链路可能降速，未加入测试，请检查！"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_2 网卡Rate超过200，位置可能插错，请检查！"));
    EXPECT_FALSE(f.log.has("WARNING", "[10.0.0.1] vantor_0 网卡Rate超过200，位置可能插错，请检查！"));
    EXPECT_FALSE(f.log.has("WARNING", "[10.0.0.1] mlx5_0 网卡Rate超过200，位置可能插错，请检查！"));
    // These two search for the start of the slow-link wording, so they hold whatever rate would
    // follow. mlx5_3 stays silent at 25 because it is neither behind a GPU switch nor of a compute
    // card's model.
    EXPECT_EQ(f.log.text().find("mlx5_0 网卡Rate为"), std::string::npos);
    EXPECT_EQ(f.log.text().find("mlx5_3 网卡Rate为"), std::string::npos);
}

TEST(DiscoveryOperation, ComputeCardAtALowerRateIsWarned) {
    // Two ConnectX-7 cards behind the GPU switches, one trained at 100; a ConnectX-7 on a root port
    // of its own at 100 (same model); the management card at 25 (another model): silent.
    const std::string ibstat = ca("mlx5_0", "Active", "LinkUp", 200) + ca("mlx5_1", "Active", "LinkUp", 100) +
                               ca("mlx5_2", "Active", "LinkUp", 100) + mgmt("mlx5_3");
    // Both modes must agree here although they select differently: with the GPU stack mlx5_1 is
    // known by its place, while under --no_qora there is no placement and the model shared with
    // mlx5_0 identifies the slow cards.
    for (const bool no_qora : {false, true}) {
        SCOPED_TRACE(no_qora ? "--no_qora" : "GPU stack");
        Fixture f{Node(ibstat)};
        global_var.no_qora = no_qora;
        EXPECT_TRUE(f.run());
        EXPECT_EQ(f.mlx_list(), "mlx5_0");
        for (const char *card : {"mlx5_1", "mlx5_2"})
            EXPECT_TRUE(f.log.has("WARNING", std::string("[10.0.0.1] ") + card +
                                                 " 网卡Rate为100，低于200，链路可能降速，未加入测试，请检查！"));
        EXPECT_EQ(f.log.text().find("mlx5_3 网卡Rate"), std::string::npos);
    }
    {
        // A threshold of 100 makes them compute NICs; one of 400 leaves none, and then no card
        // is left to be the model of the others.
        Fixture f{Node(ibstat)};
        // The threshold is inclusive: a rate of 100 against a minimum of 100 counts as fast. That
        // admits mlx5_1 behind its switch and at the same moment makes mlx5_2, outside the
        // switches, a misplaced card that fails the host.
        global_var.min_compute_rate = 100;
        EXPECT_FALSE(f.run());  // mlx5_2 is fast now, and misplaced
        EXPECT_EQ(f.mlx_list(), "mlx5_0,mlx5_1");
        EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_2 网卡Rate超过100，位置可能插错，请检查！"));
        EXPECT_EQ(f.log.text().find("网卡Rate为"), std::string::npos);
    }
    {
        Fixture f{Node(ibstat)};
        global_var.min_compute_rate = 400;
        // An empty result alone does not fail the host in GPU stack mode. Only misplaced fast
        // cards would, and at a threshold of 400 no card is fast.
        EXPECT_TRUE(f.run());
        EXPECT_EQ(f.mlx_list(), "");
        // Behind a GPU switch, whatever the model.
        EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_0 网卡Rate为200，低于400，链路可能降速，未加入测试，请检查！"));
        EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_1 网卡Rate为100，低于400，链路可能降速，未加入测试，请检查！"));
        EXPECT_EQ(f.log.text().find("mlx5_2 网卡Rate为"), std::string::npos);
    }
}

TEST(DiscoveryOperation, CardWithoutSubnetManagerIsLeftOutAndSaid) {
    // mlx5_1's cable is in but its port never became Active: out of the tests, with a warning.
    const std::string ibstat = ca("mlx5_0", "Active", "LinkUp", 200, "InfiniBand") +
                               ca("mlx5_1", "Initializing", "LinkUp", 200, "InfiniBand") +
                               ca("mlx5_2", "Down", "LinkUp", 200, "InfiniBand");
    for (const bool no_qora : {false, true}) {
        SCOPED_TRACE(no_qora ? "--no_qora" : "GPU stack");
        Fixture f{Node(ibstat)};
        global_var.no_qora = no_qora;
        // A port waiting for its subnet manager costs a warning, not the host. mlx5_2 does not
        // count as misplaced either, despite its rate of 200, because it is not Active.
        EXPECT_TRUE(f.run());
        EXPECT_EQ(f.mlx_list(), "mlx5_0");
        EXPECT_EQ(global_var.cluster_type(), "ib");
        EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_1 端口状态 Initializing（物理状态 LinkUp），未加入测试：请检查子网管理器"));
        // mlx5_2 sits outside the GPU switches: said only where it would have been tested.
        EXPECT_EQ(f.log.has("WARNING", "[10.0.0.1] mlx5_2 端口状态 Down（物理状态 LinkUp），未加入测试：请检查子网管理器"),
                  no_qora);
    }
}

// Placement is decided by comparison with the GPU chains, so with none of them no NIC can sit
// behind a GPU switch. Both cards at 200 are then reported, while mlx5_3 at 25 stays below the
// threshold.
TEST(DiscoveryOperation, NoGpuDriverMakesEveryFastNicMisplaced) {
    // Neither the GPU driver nor the Broadcom driver is loaded, and bnxtlist is not installed.
    Node node{kRoce};
    node.gpus = "ls: cannot access '/sys/bus/pci/drivers/VANTOR': No such file or directory\n";
    node.bnxtlist = "bash: bnxtlist: command not found\n";
    Fixture f(node);
    EXPECT_FALSE(f.run());
    EXPECT_EQ(f.mlx_list(), "");
    EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] bnxt calc_ib_card add []"));
    EXPECT_FALSE(f.sent("bnxtlist"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] 当前环境无状态为Active的IB网卡"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_0 网卡Rate超过200，位置可能插错，请检查！"));
    EXPECT_TRUE(f.log.has("WARNING", "[10.0.0.1] mlx5_1 网卡Rate超过200，位置可能插错，请检查！"));
    EXPECT_FALSE(f.log.has("WARNING", "[10.0.0.1] mlx5_3 网卡Rate超过200，位置可能插错，请检查！"));
}

TEST(DiscoveryOperation, BroadcomNicsBehindTheGpuSwitches) {
    Node node{ca("bnxt_re0", "Active", "LinkUp", 200, "Ethernet", "BCM57508") +
              ca("bnxt_re1", "Active", "LinkUp", 200, "Ethernet", "BCM57508") +
              mgmt("mlx5_0")};
    // Only the management card is left under mlx5_core, and it shares no switch with a GPU. This
    // is what keeps the mst query from being sent, even though the fixture has a reply ready for
    // it.
    node.mlx = "0000:e0:01.0/0000:e1:00.0\n";
    node.bnxt = "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0\n0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0\n";
    node.bnxtlist =
        "----------\n Idx | PCIe Address | RoCE Dev | Interface | MAC Address       | PN               | Link\n"
        "----------\n 1   | 0000:15:00.0 | bnxt_re0 | ens1f0 | 00:0a:f7:01:01:11 | BCM957508-P2100G | Up 200G\n"
        " 2   | 0000:45:00.0 | bnxt_re1 | ens1f1 | 00:0a:f7:01:02:12 | BCM957508-P2100G | Up 200G\n";
    Fixture f(node);
    EXPECT_TRUE(f.run());
    EXPECT_EQ(f.mlx_list(), "bnxt_re0,bnxt_re1");
    EXPECT_EQ(global_var.cluster_type(), "roce");
    // Each address appears once although two GPUs sit behind each switch. The Mellanox list in the
    // healthy test repeats them per GPU, so the two logs must not be expected to look alike.
    EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] bnxt calc_ib_card add ['15:00.0', '45:00.0']"));
    EXPECT_FALSE(f.sent(kMst));  // no Mellanox candidate
}

TEST(DiscoveryOperation, FailuresAreLoggedAndFailTheHost) {
    struct Case {
        const char *name;
        std::function<void(Node &)> change;
        std::string error;
    };
    // The first case adds a Broadcom chain behind the first GPU switch, since bnxtlist is asked
    // only when there is a candidate to look up. The second removes mlx5_1 from ibstat while the
    // chains and the mst table still lead to it.
    const Case cases[] = {
        {"Broadcom candidates without bnxtlist",
         [](Node &n) {
             n.bnxt = "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:16:00.0\n";
             n.bnxtlist = "bash: bnxtlist: command not found\n";
         },
         "bnxtlist not found: 'bash: bnxtlist: command not found'"},
        {"compute NIC missing from ibstat", [](Node &n) { n.ibstat = ca("mlx5_0", "Active", "LinkUp", 200); },
         "mlx5_1 is not in the CA table of ibstat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Node node{kRoce};
        c.change(node);
        Fixture f(node);
        EXPECT_FALSE(f.run());
        EXPECT_TRUE(f.log.has("ERROR", "[10.0.0.1] _get_calc_ib_and_cluster执行失败！错误为：" + c.error)) << f.log.text();
    }
    Fixture f{Node(kRoce)};
    f.world->fail_login(kHost, "connection refused");
    EXPECT_FALSE(f.run());
    EXPECT_TRUE(f.log.has("ERROR", "[10.0.0.1] _get_calc_ib_and_cluster执行失败！错误为：connection refused"));
}

TEST(DiscoveryOperation, NoQoraTakesEveryFastNicThatIsUp) {
    {
        // Wherever it sits: mlx5_2 is on a root port of its own.
        Fixture f{Node(ca("mlx5_0", "Active", "LinkUp", 200, "InfiniBand") + ca("mlx5_2", "Active", "LinkUp", 400) +
                   mgmt("mlx5_3"))};
        global_var.no_qora = true;
        EXPECT_TRUE(f.run());
        // The cards differ in link layer, InfiniBand first and Ethernet second, and the expected
        // type for the mixed list is ib.
        EXPECT_EQ(f.mlx_list(), "mlx5_0,mlx5_2");
        EXPECT_EQ(global_var.cluster_type(), "ib");
        EXPECT_EQ(f.world->lines(kHost).back(), "ibstat");  // nothing else is asked
    }
    {
        Fixture f{Node(ca("mlx5_0", "Down", "Polling", 200) + mgmt("mlx5_3"))};
        global_var.no_qora = true;
        // Unlike GPU stack mode, where an empty list is only a warning, --no_qora treats it as an
        // error. The address shows twice in the message because the error text already carries its
        // own.
        EXPECT_FALSE(f.run());
        EXPECT_EQ(f.mlx_list(), "");
        EXPECT_TRUE(f.log.has(
            "ERROR", "[10.0.0.1] _get_calc_ib_and_cluster执行失败！错误为：[10.0.0.1] 当前环境无状态为Active的IB网卡"));
    }
}

TEST(DiscoveryOperation, BnxtInitCmdByNiccliVersion) {
    const std::string query = R"(/usr/local/bin/niccli help | grep  "NIC CLI" | grep -oE "v[0-9]+")";
    struct Case {
        const char *reply;
        std::optional<std::pair<std::string, std::string>> syntax;
    };
    const Case cases[] = {
        {"v231\r\n", std::pair<std::string, std::string>{"-pci", "get_qos"}},
        {"v234\r\n", std::pair<std::string, std::string>{"--pci", "qos --ets --show"}},
        {"v230\r\n", std::nullopt},
        {"", std::nullopt},  // no niccli: the echoed command is the last line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        Fixture f{Node(kRoce)};
        f.world->reply(query, c.reply);
        // _bnxt_init_cmd is called directly and not through run(), so the test has to open and log
        // in the session that it needs. make_session takes it from the factory that the Fixture
        // has in place.
        auto session = make_session();
        session->login(kHost, "alice", "pa55word", 22, false, false);
        if (c.syntax) {
            EXPECT_EQ(f.executor._bnxt_init_cmd(kHost, *session), *c.syntax);
            EXPECT_TRUE(f.log.has("DEBUG", "[10.0.0.1] _bnxt_init_cmd执行：['" + query + "']"));
        } else {
            // ADD_FAILURE records the failure without throwing, so a missing error is not
            // swallowed by the catch. An exception of another type would pass the catch and fail
            // the test by itself.
            try {
                f.executor._bnxt_init_cmd(kHost, *session);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "niccli version not supported");
            }
        }
    }
}
