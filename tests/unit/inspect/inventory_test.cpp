// The inventory operations of Multi_Executor over a scripted node: the files, the tree, the
// carrier probe, the failures, the topology probe and the model predicates.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "base/file_io.h"
#include "global_var.h"
#include "parse/inventory.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"
#include "executor/host_tables.h"

namespace {

namespace fs = std::filesystem;

const std::string kGpuList =
    R"(ls -l --color=never /sys/bus/pci/drivers/VANTOR | grep "devices" | sed 's/.*pci[^/]*\///')";
const std::string kMlxList =
    R"(ls -l --color=never /sys/bus/pci/drivers/mlx5_core | grep "devices" | sed 's/.*pci[^/]*\///')";
const std::string kBnxtList =
    R"(ls -l --color=never /sys/bus/pci/drivers/bnxt_en | grep "devices" | sed 's/.*pci[^/]*\///')";
// The last element of a listed chain is appended to this to reach a function's sysfs files, so
// 0000:15:00.0 from the Mellanox list must have entries under the same address below.
const std::string kDev = "/sys/bus/pci/devices/";

// Command -> output (LF line ends) of a healthy node: two GPUs behind one switch, two Mellanox
// RoCE functions (the second with its interface down) and a function without an RDMA device.
std::map<std::string, std::string> healthy_node() {
    // Returned by value, so a test can overwrite single commands to break one step and leave the
    // rest healthy. For 0000:e1:00.0 only the failing infiniband listing is given, as the function
    // is skipped right after that query.
    std::map<std::string, std::string> node = {
        {kGpuList,
         "0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0\n0000:10:01.0/0000:11:00.0/0000:12:01.0/0000:14:00.0\n"},
        {kMlxList,
         "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0\n0000:e0:01.0/0000:e1:00.0\n"
         "0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0\n"},
        {kBnxtList, "ls: cannot access '/sys/bus/pci/drivers/bnxt_en': No such file or directory\n"},
        {"qk-smi topo -n", "         GPU0    GPU1    NIC0    NIC1\nGPU0     X       QK      PIX     SYS\n"
                           "GPU1     QK      X       PIX     SYS\n\nNIC Legend:\n\n  NIC0: mlx5_0\n  NIC1: mlx5_1\n"},
        {"ls --color=never " + kDev + "0000:e1:00.0/infiniband",
         "ls: cannot access '" + kDev + "0000:e1:00.0/infiniband': No such file or directory\n"},
    };
    for (const char *gpu : {"0000:13:00.0", "0000:14:00.0"}) {
        const std::string p = kDev + gpu;
        node["cat " + p + "/numa_node"] = "0\n";
        // The sign after SrcValid decides the ACS_en key: the first GPU has SrcValid- and is
        // expected with 0, the second has SrcValid+ and is expected with 1.
        node["sudo lspci -s " + std::string(gpu) + R"( -vvv | grep -i -e "ACSCtl" -e "Capabilities:")"] =
            std::string("\tCapabilities: [1c0 v1] Access Control Services\n\t\tACSCtl:\t") +
            (gpu == std::string("0000:13:00.0") ? "SrcValid-" : "SrcValid+") + " TransBlk- ReqRedir-\n";
        node["sudo dmidecode -t slot |grep -B 10 " + std::string(gpu) + " |grep --color=never Designation"] =
            "\tDesignation: SLOT1\n";
        node["sudo lspci -s " + std::string(gpu) +
             R"( -vvv | grep -i "LnkSta:" | awk -F':' '{print $NF}' | sed -e 's/^[ \t]*//g')"] =
            "Speed 32GT/s (ok), Width x16 (ok)\n";
        node["cat " + p + "/smi/showvbios"] = "VBIOS version: 1.16.6\n";
        node["cat " + p + "/vendor"] = "0x7c5e\n";
        node["cat " + p + "/device"] = "0x0b20\n";
        // The two ports differ on purpose, so that swapped or repeated ports would be noticed.
        // Each line is reduced to port and value, for example port2=25 GT/s.
        node["cat " + p + "/smi/showvanlkspeed"] = "GPU0 port1 speed: 32 GT/s\nGPU0 port2 speed: 25 GT/s\n";
        node["cat " + p + "/smi/showvanlkwidth"] = "GPU0 port1 width: x16\nGPU0 port2 width: x8\n";
    }
    const struct {
        const char *addr, *numa, *netdev, *ibdev, *operstate, *mrrs;
    } nics[] = {{"0000:15:00.0", "0", "ens1f0", "mlx5_0", "up", "4096"},
                {"0000:45:00.0", "1", "ens1f1", "mlx5_1", "down", "512"}};
    for (const auto &n : nics) {
        const std::string p = kDev + n.addr, net = p + "/net/" + n.netdev, ib = std::string(n.ibdev);
        const std::string ecn = "/sys/class/net/" + std::string(n.netdev) + "/ecn/";
        node["ls --color=never " + p + "/infiniband"] = ib + "\n";
        node["cat " + p + "/numa_node"] = std::string(n.numa) + "\n";
        node["cat " + p + "/vendor"] = "0x15b3\n";
        node["ls --color=never " + p + "/net"] = std::string(n.netdev) + "\n";
        node["cat " + net + "/operstate"] = std::string(n.operstate) + "\n";
        // Bit 0 of the interface flags is the kernel's IFF_UP. It is clear in 0x1002, so the
        // interface is administratively down, and set in 0x1003, which a later case uses.
        node["cat " + net + "/flags"] = "0x1002\n";
        node["cat " + net + "/carrier"] = "1\n";
        node["ethtool -i " + std::string(n.netdev) + " |grep --color=never \"^version\""] = "version: 24.07-0.6.1.0\n";
        node["cat /sys/class/infiniband/" + ib + "/fw_ver"] = "28.39.1002\n";
        node["sudo lspci -s " + std::string(n.addr) + " -vvv | grep MaxReadReq"] =
            "\t\t\tMaxPayload 256 bytes, MaxReadReq " + std::string(n.mrrs) + " bytes\n";
        node["ifconfig " + std::string(n.netdev) + "| awk '$1==\"inet\" {print $2}'"] = "198.19.1.1\n";
        // The eight columns are the priorities 0 to 7 and end up as PFC=0,0,0,1,0,0,0,0. The one
        // enabled priority is 3, the same number that the ECN paths below end in.
        node["mlnx_qos -i " + std::string(n.netdev) + "| grep --color=never enabled"] =
            "\tenabled     0   0   0   1   0   0   0   0   \n";
        node["cat /sys/class/infiniband/" + ib + "/tc/1/traffic_class| awk -F'=' '{print $NF}'"] = "106\n";
        node["cat " + ecn + "roce_np/enable/3"] = "1\n";
        node["cat " + ecn + "roce_rp/enable/3"] = "0\n";
        node["cat " + ecn + "roce_np/cnp_dscp"] = "48\n";
    }
    return node;
}

// The map above stays readable with LF, and the conversion happens as the replies are registered.
// The files are then compared without carriage returns, so the code under test has to strip them.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Runs the inventory generation for one address at a time against a scripted world and reads back
// the files. Since the code under test also works through process-wide settings, every test starts
// from fixed values and the earlier ones are put back afterwards.
class Inventory : public ::testing::Test {
  protected:
    void SetUp() override {
        // Filled by position, so the order must follow the fields of saved_. Two exchanged flags
        // of the same type would compile and be restored the wrong way round.
        saved_ = {global_var.no_qora, global_var.run_without_sudo, global_var.debug_mode, global_var.cluster_type(),
                  global_var.DFT_CFG_FILE, global_var.DFT_ADVANCED_CFG_FILE};
        global_var.debug_mode = true;  // keeps the busy indicator off the test output
        global_var.no_qora = false;
        global_var.run_without_sudo = false;
        // A network type must be set for NICs to be enumerated at all. Tests that want a run
        // without NIC files clear it again.
        global_var.set_cluster_type("roce");
        global_var.set_is_super_node(false);
        // Both configuration paths point into the test's temporary directory, so a run does not
        // depend on or touch the configuration of the machine.
        global_var.DFT_CFG_FILE = (log.dir / "config.ini").string();
        global_var.DFT_ADVANCED_CFG_FILE = (log.dir / "advanced_config.ini").string();
    }
    // Also runs after a failed ASSERT, so an aborted test does not leak its settings. The super
    // node flag is simply cleared, because the topology probe test leaves it set.
    void TearDown() override {
        global_var.no_qora = saved_.no_qora;
        global_var.run_without_sudo = saved_.no_sudo;
        global_var.debug_mode = saved_.debug;
        global_var.set_cluster_type(saved_.cluster_type);
        global_var.DFT_CFG_FILE = saved_.cfg;
        global_var.DFT_ADVANCED_CFG_FILE = saved_.advanced;
        global_var.set_is_super_node(false);
    }

    // Runs the generation on `ip` against the node's replies.
    bool generate(const std::string &ip, const std::map<std::string, std::string> &node) {
        for (const auto &[command, output] : node) world->reply(command, crlf(output), ip);
        ScopedSessionFactory use(world);
        return executor._gen_topo(ip, host_dir(ip));
    }
    std::string host_dir(const std::string &ip) const { return (log.dir / ip).string(); }
    // The marker keeps a file that does not exist apart from an empty one, and it shows up
    // readably when a comparison fails.
    std::string inventory(const std::string &ip, const std::string &file) const {
        return read_file(host_dir(ip) + "/topo/" + file).value_or("<missing>");
    }
    bool sent(const std::string &ip, const std::string &line) const {
        const auto lines = world->lines(ip);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // log and world come before the executor because its context is built from log during
    // construction.
    TempLog log;
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    Multi_Executor executor{"pre_check", Run_Context{log.logger, "alice", "pa55word", {"10.0.0.1"}, log.dir.string(), ""}};

  private:
    struct {
        bool no_qora, no_sudo, debug;
        std::string cluster_type, cfg, advanced;
    } saved_;
};

}  // namespace

TEST_F(Inventory, HealthyHostGetsEveryFileAndItsTree) {
    const std::string ip = "10.0.1.1";
    fs::create_directories(host_dir(ip) + "/topo");
    // A node with two GPUs would not overwrite GPU9, so its disappearance proves that the old
    // folder was removed and not just written over.
    write_file(host_dir(ip) + "/topo/GPU9", "stale");
    ASSERT_TRUE(generate(ip, healthy_node()));

    EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/GPU9"));  // the folder was made anew
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] 检测到topo文件夹已存在，将删除"));
    // Compared as a whole because key order, spelling and blank lines are what later readers of
    // the file meet. Values are cut from the replies: "VBIOS version: 1.16.6" becomes 1.16.6, and
    // "Designation: SLOT1" becomes SLOT1.
    EXPECT_EQ(inventory(ip, "GPU0"),
              "[GPU]\nIndex=0\nACS_en=0\nSlot=SLOT1\nPCIE_LnkSta=Speed 32GT/s (ok), Width x16 (ok)\nVBIOS=1.16.6\n"
              "VENDER=0x7c5e\nDEVICE=0x0b20\n\n[VANLK_SPEED]\nport1=32 GT/s\nport2=25 GT/s\n\n"
              "[VANLK_WIDTH]\nport1=x16\nport2=x8\n");
    EXPECT_NE(inventory(ip, "GPU1").find("ACS_en=1\n"), std::string::npos);
    // PHY_link is written with spaces around the equals sign, unlike the keys before it, so a
    // plain text search for it must include them.
    EXPECT_EQ(inventory(ip, "NIC0"),
              "[NIC]\nIndex=0\nBDF=0000:15:00.0\nvendor=0x15b3\nDRV_ver=24.07-0.6.1.0\nIB_dev=mlx5_0\n"
              "FW_ver=28.39.1002\nNET_if=ens1f0\nMRRS=4096\nIP_addr=198.19.1.1\nPFC=0,0,0,1,0,0,0,0\nTC=106\n"
              "ECN_np=1\nECN_rp=0\nCNP_dscp=48\nPHY_link = connected\n");
    // The function without an RDMA device takes no number.
    EXPECT_NE(inventory(ip, "NIC1").find("BDF=0000:45:00.0\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/NIC2"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] 0000:e0:01.0/0000:e1:00.0 不是IB网卡，跳过检查"));
    // The list is logged before the filtering and still holds all three functions. Numbers are
    // given afterwards, so the third chain becomes NIC1.
    EXPECT_TRUE(log.has("DEBUG",
                        "[10.0.1.1] NIC设备列表： ['0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0', "
                        "'0000:e0:01.0/0000:e1:00.0', '0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0']"));
    EXPECT_EQ(inventory(ip, "TOPO_NIC"),
              "         GPU0    GPU1    NIC0    NIC1\nGPU0     X       QK      PIX     SYS\n"
              "GPU1     QK      X       PIX     SYS\n\nNIC Legend:\n\n  NIC0: mlx5_0\n  NIC1: mlx5_1");
    // Chains are merged by their common beginning: the two GPUs and NIC0 share 0000:11:00.0 and
    // branch only below it. The top level comes from each device's numa_node file, which is why
    // 0000:45:00.0 with its value 1 gets a branch of its own. The skipped function does not
    // appear.
    const std::string tree =
        "├── NUMA_NODE [0]\n"
        "│   └── 0000:10:01.0\n"
        "│       └── 0000:11:00.0\n"
        "│           ├── 0000:12:00.0\n"
        "│           │   └── 0000:13:00.0\n"
        "│           │       └── GPU0\n"
        "│           ├── 0000:12:01.0\n"
        "│           │   └── 0000:14:00.0\n"
        "│           │       └── GPU1\n"
        "│           └── 0000:12:02.0\n"
        "│               └── 0000:15:00.0\n"
        "│                   └── NIC0\n"
        "└── NUMA_NODE [1]\n"
        "    └── 0000:40:01.0\n"
        "        └── 0000:41:00.0\n"
        "            └── 0000:42:02.0\n"
        "                └── 0000:45:00.0\n"
        "                    └── NIC1\n";
    EXPECT_EQ(inventory(ip, "topo_tree"), tree);
    // Fatal on purpose, because the next line dereferences the result. The two children expected
    // there are NUMA nodes 0 and 1.
    ASSERT_TRUE(executor.all_topo_tree.get(ip));
    EXPECT_EQ(executor.all_topo_tree.get(ip)->children.size(), 2u);

    // Command lines are logged per operation, except the matrix query.
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] _gen_gpu_topo执行：['" + kGpuList + "']"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] _gen_topo执行：['" + kMlxList + "']"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] _gen_gpu_info_file执行：['cat " + kDev + "0000:14:00.0/device']"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] mrrs_res of ens1f1: \t\t\tMaxPayload 256 bytes, MaxReadReq 512 bytes"));
    EXPECT_EQ(log.text().find("qk-smi topo -n"), std::string::npos);
    EXPECT_TRUE(log.has("DEBUG", "[10.0.1.1] 生成拓扑成功！"));
    // One session of its own, and one more per file written.
    EXPECT_EQ(world->session_timeouts().size(), 5u);
}

TEST_F(Inventory, DownInterfaceIsProbedAndRestoredOnlyWhenAdministrativelyDown) {
    struct Case {
        const char *name;
        const char *flags;
        // Bringing an interface up needs sudo, so this decides whether a probe is possible. Linux
        // refuses to read carrier while an interface is administratively down, and the second case
        // scripts exactly that refusal, which has to end as disconnected and not as an error.
        bool sudo;
        const char *carrier;
        bool touched;
        const char *phy_link;
    };
    const Case cases[] = {
        {"admin down, sudo", "0x1002", true, "1", true, "connected"},
        {"admin down, no sudo", "0x1002", false, "cat: /sys/class/net/ens1f1/carrier: Invalid argument", false,
         "disconnected"},
        {"admin up, no carrier", "0x1003", true, "0", false, "disconnected"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new address for every case keeps the recorded command lines and the files of the cases
        // apart.
        const std::string ip = "10.0.2." + std::to_string(++n);
        global_var.run_without_sudo = !c.sudo;
        auto node = healthy_node();
        // Empty output means a node without GPUs and is accepted. The error text of ls in the same
        // place is a failure, as a later test shows.
        node[kGpuList] = "";
        node[kMlxList] = "0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0\n";
        node["cat " + kDev + "0000:45:00.0/net/ens1f1/flags"] = std::string(c.flags) + "\n";
        node["cat " + kDev + "0000:45:00.0/net/ens1f1/carrier"] = std::string(c.carrier) + "\n";
        ASSERT_TRUE(generate(ip, node));
        EXPECT_NE(inventory(ip, "NIC0").find(std::string("PHY_link = ") + c.phy_link + "\n"), std::string::npos);
        const auto lines = world->lines(ip);
        const auto up = std::find(lines.begin(), lines.end(), "sudo ip link set dev ens1f1 up");
        const auto carrier = std::find(lines.begin(), lines.end(), "cat " + kDev + "0000:45:00.0/net/ens1f1/carrier");
        const auto down = std::find(lines.begin(), lines.end(), "sudo ip link set dev ens1f1 down");
        EXPECT_NE(carrier, lines.end());
        if (c.touched) {
            // The interface must be raised before the reading and lowered after it. If the up
            // command is absent, its iterator is end() and the first comparison fails. An absent
            // down command would still satisfy the second one, hence the extra check against
            // end().
            EXPECT_TRUE(up < carrier && carrier < down && down != lines.end());
        } else {
            EXPECT_EQ(up, lines.end());
            EXPECT_EQ(down, lines.end());
        }
        if (!c.sudo) {
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const auto &l) { return l.starts_with("sudo"); }));
            // MaxReadReq is read through sudo lspci, so without sudo the key is left out of the
            // file altogether.
            EXPECT_EQ(inventory(ip, "NIC0").find("MRRS="), std::string::npos);
        }
        // A node without GPUs: no GPU file, no GPU node, and the generation succeeds.
        EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/GPU0"));
        EXPECT_EQ(inventory(ip, "topo_tree").find("GPU"), std::string::npos);
    }
}

TEST_F(Inventory, WithoutSudoGpuFilesLackTheSudoKeys) {
    global_var.run_without_sudo = true;
    global_var.set_cluster_type("");
    const std::string ip = "10.0.3.1";
    ASSERT_TRUE(generate(ip, healthy_node()));
    // rfind from position 0 tests the beginning of the file. VBIOS following directly after Index
    // shows that ACS_en, Slot and PCIE_LnkSta are missing, the three values that are queried with
    // sudo.
    EXPECT_EQ(inventory(ip, "GPU1").rfind("[GPU]\nIndex=1\nVBIOS=1.16.6\nVENDER=0x7c5e\n", 0), 0u);
    // Without a network type: no NIC file, no matrix, no NIC node, no NIC command.
    EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/NIC0"));
    EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/TOPO_NIC"));
    EXPECT_EQ(inventory(ip, "topo_tree").find("NIC"), std::string::npos);
    EXPECT_FALSE(sent(ip, kMlxList));
}

TEST_F(Inventory, FailuresEndTheGenerationAndKeepEarlierFiles) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> changes;
        const char *error;
        // Tells how far the generation got. GPU files are written one by one before the NICs, so
        // only a failing GPU list leaves nothing behind, while a bad speed line of the second GPU
        // comes after GPU0 is complete.
        bool gpu0_written;
    };
    const Case cases[] = {
        {"GPU driver missing",
         {{kGpuList, "ls: cannot access '/sys/bus/pci/drivers/VANTOR': No such file or directory\n"}},
         "获取GPU设备列表失败",
         false},
        {"no NIC at all",
         {{kMlxList, "ls: cannot access '/sys/bus/pci/drivers/mlx5_core': No such file or directory\n"}},
         "获取NIC设备列表失败",
         true},
        {"short speed line",
         {{"cat " + kDev + "0000:14:00.0/smi/showvanlkspeed", "GPU1 port1 speed:\n"}},
         "VANLK速率行字段不足：'GPU1 port1 speed:'",
         true},
        {"traffic class not a number",
         {{"cat /sys/class/infiniband/mlx5_0/tc/1/traffic_class| awk -F'=' '{print $NF}'", "tclass\n"}},
         "流量类别不是整数：'tclass'",
         true},
        {"missing MaxReadReq line",
         {{"sudo lspci -s 0000:15:00.0 -vvv | grep MaxReadReq", ""}},
         "[10.0.4.5] 0000:15:00.0没有MaxReadReq信息",
         true},
    };
    // The counter becomes the last part of the address, and one expected message contains
    // 10.0.4.5. The case with the missing MaxReadReq line therefore has to remain the fifth.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ip = "10.0.4." + std::to_string(++n);
        auto node = healthy_node();
        // Laid over the healthy node, so each run meets a single defect. An empty output is still
        // a scripted reply and stands for a grep that found nothing.
        for (const auto &[command, output] : c.changes) node[command] = output;
        EXPECT_FALSE(generate(ip, node));
        EXPECT_TRUE(log.has("ERROR", "[" + ip + "] 生成拓扑失败！错误为：" + c.error));
        EXPECT_EQ(fs::exists(host_dir(ip) + "/topo/GPU0"), c.gpu0_written);
        EXPECT_FALSE(fs::exists(host_dir(ip) + "/topo/topo_tree"));
        // The tree is published only by a complete generation, so after a failure neither the file
        // nor the entry in the table exists.
        EXPECT_FALSE(executor.all_topo_tree.get(ip));
    }
}

TEST_F(Inventory, WithoutTheGpuStackTheFolderIsKeptAndTheTreeReplaced) {
    global_var.no_qora = true;
    // No network type either: nothing to enumerate, nothing to draw, no folder, and no failure.
    global_var.set_cluster_type("");
    EXPECT_TRUE(generate("10.0.5.2", healthy_node()));
    EXPECT_FALSE(fs::exists(host_dir("10.0.5.2")));
    EXPECT_EQ(log.text().find("生成拓扑失败"), std::string::npos);
    global_var.set_cluster_type("roce");

    const std::string ip = "10.0.5.1";
    // With a network type there are NICs to write, but in this mode the folder is expected to
    // exist already and is not created, so the first write fails.
    EXPECT_FALSE(generate(ip, healthy_node()));  // no folder to write into
    EXPECT_NE(log.text().find("[10.0.5.1] 生成拓扑失败！错误为："), std::string::npos);

    fs::create_directories(host_dir(ip) + "/topo");
    // The two files show the different treatment: GPU0 belongs to the part that is skipped and
    // must survive unchanged, while topo_tree is written again from the NICs alone.
    write_file(host_dir(ip) + "/topo/GPU0", "kept");
    write_file(host_dir(ip) + "/topo/topo_tree", "old tree\n");
    ASSERT_TRUE(generate(ip, healthy_node()));
    EXPECT_EQ(inventory(ip, "GPU0"), "kept");
    EXPECT_FALSE(sent(ip, kGpuList));
    EXPECT_EQ(inventory(ip, "topo_tree").rfind("├── NUMA_NODE [0]\n", 0), 0u);
    EXPECT_NE(inventory(ip, "NIC1"), "<missing>");
}

TEST_F(Inventory, TopologyProbeFillsTheTypeTable) {
    // The variable stays unexpanded in the text, as it is left to the shell of the host.
    const std::string probe = "$QORA_PATH/tools/vcoll/inspector/topo_check";
    world->reply(probe, "PcieTopo:2, ClusterType:3\r\n", "10.0.6.1");
    world->reply(probe, "Segmentation fault\r\n", "10.0.6.2");
    ScopedSessionFactory use(world);
    // The two numbers are stored as strings in the order PcieTopo, ClusterType. A reply without
    // them makes the call return false, yet an entry of two -1 values is still stored, so later
    // lookups for that host find something.
    for (const auto &[ip, ok, type] : {std::tuple("10.0.6.1", true, "['2', '3']"),
                                       std::tuple("10.0.6.2", false, "['-1', '-1']")}) {
        auto session = make_session();
        session->login(ip, "alice", "pa55word", 22, false, false);
        EXPECT_EQ(executor.identify_topo(ip, *session), ok);
        EXPECT_EQ(all_topo_type.get(ip), type);
    }
    // The logged result starts with the command itself because a reply includes the echoed line.
    EXPECT_TRUE(log.has("DEBUG", "[10.0.6.1] " + probe + " res:" + probe + "\r\nPcieTopo:2, ClusterType:3"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.6.1] PcieTopo:2, ClusterType:3"));
    EXPECT_TRUE(log.has("ERROR", "[10.0.6.2] 获取节点拓扑类型失败"));
    EXPECT_EQ(log.text().find("执行：['" + probe), std::string::npos);

    EXPECT_FALSE(executor.is_Vuzavirov16Cube("10.0.6.1"));
    EXPECT_FALSE(global_var.is_super_node());
    // This predicate has a side effect: a match also sets the global super node flag. The checks
    // around it show that a predicate answering false leaves the flag as it was, in either state.
    EXPECT_TRUE(executor.is_VantorlinkSwitchBox("10.0.6.1"));
    EXPECT_TRUE(global_var.is_super_node());
    EXPECT_TRUE(log.has("DEBUG", "is_VantorlinkSwitchBox"));
    EXPECT_FALSE(executor.is_VantorlinkSwitchBox("10.0.6.2"));
    EXPECT_TRUE(global_var.is_super_node());  // never set back
    // A host that was never probed has no entry and raises an exception, unlike a failed probe,
    // which answers false.
    EXPECT_THROW(executor.is_Vuzavirov16Cube("10.0.6.9"), std::out_of_range);
}

TEST_F(Inventory, ModelPredicatesReadGpu0) {
    const std::string ip = "10.0.7.1";
    // A missing GPU0 file is answered with false and does not throw, so the predicates can be
    // asked before any generation.
    EXPECT_FALSE(executor.is_KV72(ip));  // no inventory yet
    fs::create_directories(host_dir(ip) + "/topo");
    // Written by hand so that the predicates are tested without a generation. The percent sign in
    // Slot has to be taken as ordinary text, and the vendor and device pair must still be found
    // after it.
    write_file(host_dir(ip) + "/topo/GPU0",
               "[GPU]\nIndex=0\nSlot=100%\nVBIOS=1.16.6\nVENDER=0x7c5e\nDEVICE=0x0b20\n\n[VANLK_SPEED]\n");
    // The pair 0x7c5e and 0x0b20 satisfies this predicate alone, and the other three have to
    // reject the same file.
    EXPECT_TRUE(executor.is_KV72(ip));
    EXPECT_FALSE(executor.is_KV73(ip));
    EXPECT_FALSE(executor.is_OAM(ip));
    EXPECT_FALSE(executor.is_KV71(ip));
}
