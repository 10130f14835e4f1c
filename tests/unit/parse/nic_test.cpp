// Readings behind the NIC items and the RDMA records, over captured replies.
#include "parse/nic.h"

#include <gtest/gtest.h>

namespace {

// One CA block of `ibstat` as the tool prints it (tabs, one port).
std::string ca_block(const std::string &name, const std::string &state, const std::string &layer) {
    return "CA '" + name + "'\r\n\tCA type: MT4129\r\n\tNumber of ports: 1\r\n\tPort 1:\r\n\t\tState: " + state +
           "\r\n\t\tPhysical state: LinkUp\r\n\t\tRate: 200\r\n\t\tLink layer: " + layer + "\r\n";
}

}  // namespace

TEST(NicParse, IbActiveDevicesKeepsActiveListedInfiniBandDevices) {
    struct Case {
        const char *name;
        std::string reply;
        std::string listed;
        std::vector<std::string> expected;
    };
    const std::string echo = "ibstat\r\n";
    const Case cases[] = {
        {"two active IB devices, reply order",
         echo + ca_block("mlx5_1", "Active", "InfiniBand") + ca_block("mlx5_0", "Active", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_1", "mlx5_0"}},
        {"Ethernet device left out",
         echo + ca_block("mlx5_0", "Active", "Ethernet") + ca_block("mlx5_1", "Active", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_1"}},
        {"unlisted device left out; listing is a substring test",
         echo + ca_block("mlx5_1", "Active", "InfiniBand") + ca_block("mlx5_2", "Active", "InfiniBand"),
         "mlx5_10",
         {"mlx5_1"}},
        {"a down device before an active one counts (search runs on)",
         echo + ca_block("mlx5_0", "Down", "InfiniBand") + ca_block("mlx5_1", "Active", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_0", "mlx5_1"}},
        {"a down last device does not",
         echo + ca_block("mlx5_0", "Active", "InfiniBand") + ca_block("mlx5_1", "Down", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_0"}},
        {"no CA at all", "ibstat\r\nbash: ibstat: command not found", "mlx5_0", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ib_active_devices(c.reply, c.listed), c.expected);
    }
}

TEST(NicParse, RoceUpLinksKeepsListedEnInterfacesThatAreUp) {
    const std::string reply =
        "ibdev2netdev\r\n"
        "mlx5_0 port 1 ==> ens1f0 (Up)\r\n"
        "mlx5_1 port 1 ==> ens1f1 (Down)\r\n"
        "mlx5_2 port 1 ==> eth0 (Up)\r\n"
        "mlx5_3 port 1 ==> ib0 (Up)\r\n"
        "mlx5_4 port 1 ==> enp3s0 (Up)\r\n"
        "mlx5_10 port 1 ==> ens9f0 (Up)";
    const auto links = roce_up_links(reply, "mlx5_0,mlx5_1,mlx5_2,mlx5_3,mlx5_10");
    ASSERT_EQ(links.size(), 2U);
    EXPECT_EQ(links[0].device, "mlx5_0");
    EXPECT_EQ(links[0].interface, "ens1f0");
    EXPECT_EQ(links[1].device, "mlx5_10");
    EXPECT_EQ(links[1].interface, "ens9f0");
}

TEST(NicParse, IfconfigMtuAndLastOutputLine) {
    EXPECT_EQ(ifconfig_mtu("ifconfig ens1f0\r\nens1f0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 9000\r\n"
                           "        inet 198.19.1.1  netmask 255.255.255.0"),
              9000);
    EXPECT_EQ(ifconfig_mtu("ifconfig ens1f0\r\nens1f0: error fetching interface information: Device not found"),
              std::nullopt);

    EXPECT_EQ(last_output_line("ip addr show dev \"ens1f0\"| awk"), "");
    EXPECT_EQ(last_output_line("ip addr show dev \"ens1f0\"| awk\r\n198.19.1.1\r\n"), "198.19.1.1");
    EXPECT_EQ(last_output_line("ip addr\r\n198.19.1.1\r\n10.9.9.9"), "10.9.9.9");

    EXPECT_EQ(format_rdma_triples({{{"mlx5_2", "ens1f0"}, "10.1.1.2"}, {{"mlx5_3", "ens1f1"}, ""}}),
              "('mlx5_2', 'ens1f0', '10.1.1.2'), ('mlx5_3', 'ens1f1', '')");
    EXPECT_EQ(format_rdma_triples({}), "");
}

TEST(NicParse, CnpValuesCompareAsIntegers) {
    struct Case {
        std::optional<std::string> configured, recorded;
        bool equal;
    };
    const Case cases[] = {
        {"48", "48", true},
        {"0x30", "48", true},
        {"0o60", "48", true},
        {"47", "48", false},
        {"48", "invalid", false},
        {std::nullopt, "invalid", true},
        {std::nullopt, std::nullopt, true},
        {"0X30", "48", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown_value(c.configured) + " vs " + shown_value(c.recorded));
        EXPECT_EQ(cnp_values_equal(c.configured, c.recorded), c.equal);
    }
}

TEST(NicParse, DriverVersionNumberReadsTheTextBeforeTheFirstDashAsDecimal) {
    struct Case {
        const char *drv_ver;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"24.07-0.6.1.0", 24.07},
        {"24.10-0.7.0", 24.1},
        {"23.10-1.1.9", 23.1},
        {"1.10-232.0.155.5", 1.1},
        {"24", 24.0},
        {"", std::nullopt},
        {"-1.0", std::nullopt},
        {"5.15.0-generic", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drv_ver);
        EXPECT_EQ(driver_version_number(c.drv_ver), c.number);
    }
    EXPECT_GT(*driver_version_number("24.10-0.7.0"), GDA_DRIVER_VERSION);
    EXPECT_FALSE(*driver_version_number("24.07-0.6.1.0") < GDA_DRIVER_VERSION);
}

TEST(NicParse, ModinfoFindsTheDkmsModuleAndItsVersion) {
    const std::string dkms =
        "modinfo mlx5_core\r\nfilename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko\r\n"
        "version:        24.07-0.6.1.0\r\nlicense:        Dual BSD/GPL\r\n";
    const auto found = parse_modinfo_mlx5(dkms);
    EXPECT_EQ(found.filename, "filename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko");
    EXPECT_EQ(found.version, "version:        24.07-0.6.1.0");

    const std::string inbox =
        "modinfo mlx5_core\r\nfilename:       /lib/modules/6.1.0-18-amd64/kernel/drivers/net/ethernet/mellanox/"
        "mlx5/core/mlx5_core.ko.xz\r\nlicense:        Dual BSD/GPL\r\n";
    const auto in_box = parse_modinfo_mlx5(inbox);
    EXPECT_EQ(in_box.filename, std::nullopt);
    EXPECT_EQ(in_box.version, std::nullopt);
}
