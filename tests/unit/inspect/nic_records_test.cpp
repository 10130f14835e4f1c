// The RDMA record lines and the DKMS driver check over scripted nodes.
#include <gtest/gtest.h>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "global_var.h"
#include "remote/session_factory.h"
#include "executor/multi_executor.h"
#include "executor/host_tables.h"

namespace {

const char *const kIp = "10.0.3.1";
const char *const kRate = "ibstat mlx5_0";
// A dual-port card whose second port is down: its rate is the active port's.
const char *const kRateReply =
    "CA 'mlx5_0'\r\n\tNumber of ports: 2\r\n\tPort 1:\r\n\t\tState: Active\r\n\t\tPhysical state: LinkUp\r\n"
    "\t\tRate: 200\r\n\tPort 2:\r\n\t\tState: Down\r\n\t\tPhysical state: Polling\r\n\t\tRate: 10\r\n";

// Runs the RDMA record step for one host and compares three results: the commands sent, the log
// lines and the inventory facts. The cluster type and the facts table are globals that outlast a
// test, so the type is saved and put back, and the table is emptied on both sides; whole-map
// comparisons then see just the facts of their own test.
class NicRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_type_ = global_var.cluster_type();
        all_inventory_facts.clear();
    }
    void TearDown() override {
        global_var.set_cluster_type(saved_type_);
        all_inventory_facts.clear();
    }

    // Logs the records of host kIp with the given network type and compute-NIC list.
    void records(const std::string &type, const std::string &listed) {
        global_var.set_cluster_type(type);
        global_var.set_mlx_list_entry(kIp, listed);
        // Must stand before make_session(), so that the session comes from the scripted world and
        // its commands can be read back with world->lines().
        ScopedSessionFactory use(world);
        auto session = make_session();
        session->login(kIp, "alice", "pa55word", 22, false, false);
        Multi_Executor executor("pre_check", Run_Context{log.logger, "alice", "pa55word", {kIp}, log.dir.string(), ""});
        bool failed = false;
        // The flag has to stay false in each scenario that uses this helper, even where the step
        // logs an ERROR such as the MTU finding: these records do not mark the host failed.
        executor._log_rdma_records(kIp, *session, failed);
        EXPECT_FALSE(failed);
    }
    // Lines of the detailed log that contain `text`.
    std::vector<std::string> lines_with(const std::string &text) const {
        std::vector<std::string> out;
        std::istringstream in(log.text());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) out.push_back(line.substr(line.find(" - ") + 3));
        return out;
    }

    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();
    TempLog log;

  private:
    std::string saved_type_;
};

}  // namespace

// Four devices are listed and two are recorded: mlx5_2 drops out because eth0 is no "en"
// interface, mlx5_3 because ens9f0 is Down.
TEST_F(NicRecords, RoceRecordsNameTheListedUpEnInterfaces) {
    world->reply("ibdev2netdev",
                 "mlx5_0 port 1 ==> ens1f0 (Up)\r\nmlx5_1 port 1 ==> ens1f1 (Up)\r\nmlx5_2 port 1 ==> eth0 (Up)\r\n"
                 "mlx5_3 port 1 ==> ens9f0 (Down)\r\n");
    world->reply("ifconfig ens1f0",
                 "ens1f0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 9000\r\n"
                 "        inet 198.19.1.1  netmask 255.255.255.0\r\n");
    // This reply has no inet line and the address query for ens1f1 gets no scripted answer, so its
    // address is empty. The device is still recorded: the joined IP list ends in ", " and its raw
    // tuple ends in ''.
    world->reply("ifconfig ens1f1", "ens1f1: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\r\n");
    world->reply(R"(ip addr show dev "ens1f0"| awk '/inet / {print $2}' | cut -d'/' -f1)", "198.19.1.1\r\n");
    world->reply(kRate, kRateReply);
    records("roce", "mlx5_0,mlx5_1,mlx5_2,mlx5_3");

    // The exact order matters here: one mapping query, then ifconfig and the address query for
    // each kept interface, and last the rate of the first kept device. Nothing is sent for eth0 or
    // ens9f0.
    EXPECT_EQ(
        world->lines(kIp),
        (std::vector<std::string>{
            "ibdev2netdev", "ifconfig ens1f0", R"(ip addr show dev "ens1f0"| awk '/inet / {print $2}' | cut -d'/' -f1)",
            "ifconfig ens1f1", R"(ip addr show dev "ens1f1"| awk '/inet / {print $2}' | cut -d'/' -f1)", kRate}));
    EXPECT_EQ(
        lines_with("RDMA"),
        (std::vector<std::string>{
            "DEBUG    - [10.0.3.1] RDMA IP: 198.19.1.1, ", "INFO     - [10.0.3.1] RDMA Active device: mlx5_0, mlx5_1",
            "DEBUG    - [10.0.3.1] RDMA RAW Info: ('mlx5_0', 'ens1f0', '198.19.1.1'), ('mlx5_1', 'ens1f1', '')",
            "DEBUG    - [10.0.3.1] RDMA bandwidth:200"}));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.3.1] ifname:ens1f0, mtu:9000"));
    // The whole map is compared, so an extra fact would fail too. The count is 2 kept devices, the
    // rate is 200 from the active port and not 10 from the down one, and the MTUs stand in
    // interface order.
    EXPECT_EQ(all_inventory_facts.get(kIp),
              (std::map<std::string, std::string>{
                  {"RDMA网卡数量", "2"}, {"RDMA网卡速率", "200"}, {"网卡MTU", "9000, 1500"}}));
    // 9000 is the smallest MTU accepted: ens1f0 at 9000 gets a DEBUG line, ens1f1 at 1500 gets
    // this ERROR.
    EXPECT_TRUE(log.has("ERROR", "ifname:ens1f1, mtu当前值为1500，小于9000，请设置为9000"));
    EXPECT_TRUE(log.has("DEBUG", "[10.0.3.1] _try_pre_check执行：['ibdev2netdev']"));
    EXPECT_TRUE(log.has("DEBUG", std::string("[10.0.3.1] _try_pre_check执行：['") + kRate + "']"));
}

// mlx5_0 is Down and mlx5_2 sits on eth0, so no device is left although both are listed.
TEST_F(NicRecords, NoActiveDeviceLeavesAnEmptyListAndNoBandwidth) {
    world->reply("ibdev2netdev", "mlx5_0 port 1 ==> ens1f0 (Down)\r\nmlx5_2 port 1 ==> eth0 (Up)\r\n");
    records("roce", "mlx5_0,mlx5_2");
    // The three list lines are still written with nothing after the colon; the bandwidth line is
    // missing because there is no first device to ask.
    EXPECT_EQ(lines_with("RDMA"),
              (std::vector<std::string>{"DEBUG    - [10.0.3.1] RDMA IP: ", "INFO     - [10.0.3.1] RDMA Active device: ",
                                        "DEBUG    - [10.0.3.1] RDMA RAW Info: "}));
    // With no device kept, neither ifconfig, the address query nor the rate query is sent.
    EXPECT_EQ(world->lines(kIp), std::vector<std::string>{"ibdev2netdev"});
}

// On InfiniBand the devices come from a single ibstat reply instead of ibdev2netdev. mlx5_2 is
// left out: it is an Ethernet device and is not on the list.
TEST_F(NicRecords, InfinibandRecordsNameActiveListedDevicesOnly) {
    world->reply("ibstat",
                 "CA 'mlx5_0'\r\n\tPort 1:\r\n\t\tState: Active\r\n\t\tRate: 200\r\n\t\tLink layer: InfiniBand\r\n"
                 "CA 'mlx5_1'\r\n\tPort 1:\r\n\t\tState: Active\r\n\t\tRate: 200\r\n\t\tLink layer: InfiniBand\r\n"
                 "CA 'mlx5_2'\r\n\tPort 1:\r\n\t\tState: Active\r\n\t\tRate: 25\r\n\t\tLink layer: Ethernet\r\n");
    world->reply(kRate, kRateReply);
    records("ib", "mlx5_0,mlx5_1");
    // No MTU fact here, since this path reads no network interface; for the same reason the log
    // below has neither the IP nor the RAW line.
    EXPECT_EQ(all_inventory_facts.get(kIp),
              (std::map<std::string, std::string>{{"RDMA网卡数量", "2"}, {"RDMA网卡速率", "200"}}));
    EXPECT_EQ(lines_with("RDMA"), (std::vector<std::string>{"INFO     - [10.0.3.1] RDMA Active device: mlx5_0, mlx5_1",
                                                            "DEBUG    - [10.0.3.1] RDMA bandwidth:200"}));
}

TEST_F(NicRecords, AFirstDeviceWithoutAnActivePortWritesNoBandwidth) {
    // Up in ibdev2netdev, but ibstat shows the port Down (no subnet manager): a down port's rate
    // is no link rate of the host.
    world->reply("ibdev2netdev", "mlx5_0 port 1 ==> ens1f0 (Up)\r\n");
    // The physical state is LinkUp and a rate of 200 is shown, yet State is Down. State decides,
    // so the 200 must not reach the log.
    world->reply(kRate, "CA 'mlx5_0'\r\n\tPort 1:\r\n\t\tState: Down\r\n\t\tPhysical state: LinkUp\r\n\t\tRate: 200\r\n");
    records("roce", "mlx5_0");
    EXPECT_TRUE(log.has("DEBUG", "[10.0.3.1] mlx5_0 没有Active状态的端口，不记录RDMA bandwidth"));
    EXPECT_EQ(log.text().find("RDMA bandwidth:"), std::string::npos);
}

// With an empty network type neither path is taken: the listed device is ignored and no command
// goes to the host.
TEST_F(NicRecords, NoNetworkTypeWritesNothing) {
    records("", "mlx5_0");
    EXPECT_EQ(lines_with("RDMA"), std::vector<std::string>{});
    EXPECT_EQ(world->lines(kIp), std::vector<std::string>{});
}

TEST(NicDriverCheck, DkmsModuleOnItsOwnSession) {
    struct Case {
        const char *name;
        std::string reply;
        bool dkms;
    };
    // The in-box module lies under kernel/drivers and the DKMS one under updates/dkms. A module
    // that is not found gives the same false as the in-box one, not an exception.
    const Case cases[] = {
        {"dkms",
         "filename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko\r\n"
         "version:        24.07-0.6.1.0\r\nlicense:        Dual BSD/GPL\r\n",
         true},
        {"in-box", "filename:       /lib/modules/6.1.0-18-amd64/kernel/drivers/net/mlx5_core.ko.xz\r\n", false},
        {"no module", "modinfo: ERROR: Module mlx5_core not found.\r\n", false},
    };
    // World and log are made anew for each case, because the checks below also assert that a line
    // is absent and an earlier case's line would break them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto world = std::make_shared<ScriptedWorld>();
        world->reply("modinfo mlx5_core", c.reply);
        ScopedSessionFactory use(world);
        TempLog log;
        Multi_Executor executor("pre_check", Run_Context{log.logger, "alice", "pa55word", {kIp}, log.dir.string(), ""});
        EXPECT_EQ(executor.net_driver_check(kIp, true), c.dkms);
        // The bind line shows that the check opened a session of its own: the record tests above,
        // which pass a session in, see no such line before their first command.
        EXPECT_EQ(world->lines(kIp),
                  (std::vector<std::string>{"bind 'set enable-bracketed-paste off'", "modinfo mlx5_core"}));
        EXPECT_EQ(log.has("DEBUG", "[10.0.3.1] 网卡驱动状态正常"), c.dkms);
        EXPECT_EQ(log.has("DEBUG", "[10.0.3.1] 网卡驱动状态异常"), !c.dkms);
        // Unlike the commands of the record tests, modinfo is not echoed to the log with the "执行："
        // text.
        EXPECT_EQ(log.text().find("执行："), std::string::npos);
        if (c.dkms) {
            // The version line is logged as modinfo printed it, inner spacing included.
            EXPECT_TRUE(log.has("DEBUG", "[10.0.3.1] version:        24.07-0.6.1.0"));
        }
    }
}
