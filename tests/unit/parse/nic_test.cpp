// Readings behind the NIC items and the RDMA records, over captured replies.
#include "parse/nic.h"

#include "base/reply.h"
#include "parse/inventory.h"

#include <gtest/gtest.h>

#include "../support/realworld.h"

namespace {

// One CA block of `ibstat` as the tool prints it (tabs, one port).
std::string ca_block(const std::string &name, const std::string &state, const std::string &layer) {
    // The physical state is LinkUp whatever state is passed in. A block made with "Down" therefore
    // checks that the logical "State:" line decides and that "Physical state:" is not mistaken for
    // it.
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
    // A device is kept when one port is Active, its link layer is InfiniBand and its name occurs
    // somewhere in the listed text. The last test is a plain search, so "mlx5_1" passes against
    // "mlx5_10" while "mlx5_2" does not. The result follows the order of the reply, not of the
    // list: mlx5_1 comes before mlx5_0 in the first row. Each block has to be read on its own, or
    // a down card would pick up the state of the next one.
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
        {"a down device before an active one does not borrow its state",
         echo + ca_block("mlx5_0", "Down", "InfiniBand") + ca_block("mlx5_1", "Active", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_1"}},
        {"ibstat/1: the active InfiniBand cards",
         node_reply("ibstat", "", realworld_capture("ibstat", 1)),
         "mlx5_0,mlx5_1,mlx5_2,mlx5_3,mlx5_4,mlx5_5,mlx5_6,mlx5_9,mlx5_10,mlx5_11",
         {"mlx5_0", "mlx5_10", "mlx5_11", "mlx5_3", "mlx5_4", "mlx5_5", "mlx5_6", "mlx5_9"}},
        {"ibstat/3 before ibstat/6: State Down though LinkUp is not active",
         node_reply("ibstat", "", realworld_capture("ibstat", 3) + realworld_capture("ibstat", 6)),
         "mlx5_7",
         {"mlx5_7"}},
        {"ibstat/3 alone", node_reply("ibstat", "", realworld_capture("ibstat", 3)), "mlx5_7", {}},
        {"ibstat/5: RoCE only", node_reply("ibstat", "", realworld_capture("ibstat", 5)), "mlx5_0,mlx5_1", {}},
        {"ibstat/7: dual port, one active", node_reply("ibstat", "", realworld_capture("ibstat", 7)), "mlx4_0",
         {"mlx4_0"}},
        {"ibstat/8: down", node_reply("ibstat", "", realworld_capture("ibstat", 8)), "mlx5_1", {}},
        {"a down last device does not",
         echo + ca_block("mlx5_0", "Active", "InfiniBand") + ca_block("mlx5_1", "Down", "InfiniBand"),
         "mlx5_0,mlx5_1",
         {"mlx5_0"}},
        {"no CA at all", "ibstat\r\nbash: ibstat: command not found", "mlx5_0", {}},
    };
    // Text without a CA block gives an empty list and no error, so a missing tool and a host
    // without active cards look the same to the caller.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ib_active_devices(c.reply, c.listed), c.expected);
    }
}

TEST(NicParse, ActivePortRateIsThatOfTheCardsActivePort) {
    struct Case {
        const char *name;
        std::string reply;
        const char *device;
        std::optional<std::string> rate;
    };
    const auto reply = [](int n, const char *device) {
        return node_reply(std::string("ibstat ") + device, "", realworld_capture("ibstat", n));
    };
    // The rate belongs to the active port, not to the first port or to the last: 40 from port 1 in
    // ibstat/7, 56 from port 2 in ibstat/4. Unlike ib_active_devices, this reading does not ask
    // for InfiniBand: ibstat/5 is RoCE only and gave no devices above, yet its mlx5_0 has the rate
    // 100 here. The device is looked up by name, so a reply about another card gives nothing.
    const Case cases[] = {
        {"ibstat/7: port 2 is down at 10", reply(7, "mlx4_0"), "mlx4_0", "40"},
        {"ibstat/4: port 1 is disabled, port 2 active", reply(4, "mlx4_0"), "mlx4_0", "56"},
        {"ibstat/1: the device's own block", reply(1, "mlx5_1"), "mlx5_1", "100"},
        {"ibstat/1: a down card has no rate", reply(1, "mlx5_2"), "mlx5_2", std::nullopt},
        {"ibstat/3: Down though LinkUp", reply(3, "mlx5_7"), "mlx5_7", std::nullopt},
        {"ibstat/5", reply(5, "mlx5_0"), "mlx5_0", "100"},
        {"ibstat/6: with an ibpanic line", reply(6, "mlx5_7"), "mlx5_7", "200"},
        {"ibstat/8: down", reply(8, "mlx5_1"), "mlx5_1", std::nullopt},
        {"another device", reply(5, "mlx5_0"), "mlx5_9", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(active_port_rate(c.reply, c.device), c.rate);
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
    // A link has to pass three tests: state Up, an interface name starting with "en", and a listed
    // device. mlx5_1 fails the first, eth0 and ib0 the second, and mlx5_4 the third, since the
    // list leaves it out although enp3s0 is up.
    const auto links = roce_up_links(reply, "mlx5_0,mlx5_1,mlx5_2,mlx5_3,mlx5_10");
    // The entries are indexed below, so a wrong size must stop the test before it reads past the
    // end.
    ASSERT_EQ(links.size(), 2U);
    EXPECT_EQ(links[0].device, "mlx5_0");
    EXPECT_EQ(links[0].interface, "ens1f0");
    EXPECT_EQ(links[1].device, "mlx5_10");
    EXPECT_EQ(links[1].interface, "ens9f0");
}

TEST(NicParse, RoceUpLinksOfRealCaptures) {
    struct Case {
        int sample;
        std::vector<std::pair<std::string, std::string>> links;  // (device, interface)
    };
    // The interface name is kept whole, with port suffixes such as np0. The words are separated by
    // runs of blanks of any length, which the aligned columns of sample 4 depend on.
    const Case cases[] = {
        // InfiniBand interfaces (ib...) are no RoCE links.
        {1, {{"mlx5_4", "enp97s0f0"}}},
        {2, {}},
        {3, {{"mlx5_2", "ens9f0np0"}, {"mlx5_3", "ens9f1np1"}}},
        // Piped through `column -t` by its poster: runs of blanks between the words.
        {4, {{"mlx5_1", "enp27s0f0np0"}, {"mlx5_7", "enp157s0f0np0"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        std::vector<std::pair<std::string, std::string>> found;
        // Before C++23 the reply built in this loop header is destroyed before the body runs. The
        // links therefore have to own their text; views into the reply would dangle.
        for (const auto &link : roce_up_links(node_reply("ibdev2netdev", "", realworld_capture("ibdev2netdev", c.sample)),
                                              "mlx5_1,mlx5_2,mlx5_3,mlx5_4,mlx5_7,mlx5_9"))
            found.emplace_back(link.device, link.interface);
        EXPECT_EQ(found, c.links);
    }
}

TEST(NicParse, IfconfigOfRealCaptures) {
    // The MTU from the whole reply of `ifconfig IF`, the address through the inventory's pipeline.
    const std::string address_tail = R"(awk '$1=="inet" {print $2}')";
    struct Case {
        int sample;
        std::optional<long long> mtu;
        std::string address;
    };
    const Case cases[] = {
        {1, 1500, "192.168.2.106"},  // net-tools 1.60: "MTU:1500", "inet addr:192.168.2.106"
        {2, 1500, "10.0.0.155"},
        {3, 1450, "10.42.1.158"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string capture = realworld_capture("ifconfig", c.sample);
        EXPECT_EQ(ifconfig_mtu(node_reply("ifconfig wlan0", "", capture)), c.mtu);
        EXPECT_EQ(ifconfig_inet_address(node_reply("ifconfig wlan0| " + address_tail, address_tail, capture)),
                  c.address);
    }
    // With only the echo there is no address. The echoed command contains "inet", so it must not
    // be searched as if it were output.
    EXPECT_EQ(ifconfig_inet_address("ifconfig ens1f0| awk '$1==\"inet\" {print $2}'"), "");
}

TEST(NicParse, IfconfigMtuAndLastOutputLine) {
    // Newer net-tools print "mtu 9000" on the flags line, older ones "MTU:1500"; both spellings
    // are read. An error reply without an MTU gives no value, not 0.
    EXPECT_EQ(ifconfig_mtu("ifconfig ens1f0\r\nens1f0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 9000\r\n"
                           "        inet 198.19.1.1  netmask 255.255.255.0"),
              9000);
    EXPECT_EQ(ifconfig_mtu("ifconfig ens1f0\r\nens1f0: error fetching interface information: Device not found"),
              std::nullopt);

    // The first line of a reply is the echoed command and never counts as output. A final CR LF
    // does not make an empty last line, and of several addresses the last one is returned.
    EXPECT_EQ(last_output_line("ip addr show dev \"ens1f0\"| awk"), "");
    EXPECT_EQ(last_output_line("ip addr show dev \"ens1f0\"| awk\r\n198.19.1.1\r\n"), "198.19.1.1");
    EXPECT_EQ(last_output_line("ip addr\r\n198.19.1.1\r\n10.9.9.9"), "10.9.9.9");

    // A link without an address stays in the list with empty quotes, so the record still shows
    // that the device exists.
    EXPECT_EQ(format_rdma_triples({{{"mlx5_2", "ens1f0"}, "10.1.1.2"}, {{"mlx5_3", "ens1f1"}, ""}}),
              "('mlx5_2', 'ens1f0', '10.1.1.2'), ('mlx5_3', 'ens1f1', '')");
    EXPECT_EQ(format_rdma_triples({}), "");
}

TEST(NicParse, CnpValuesCompareAsIntegers) {
    struct Case {
        std::optional<std::string> configured, recorded;
        bool equal;
    };
    // The values are compared as numbers: 0x30 is 3 * 16 = 48 and 0o60 is 6 * 8 = 48. Only the
    // lower-case prefix is understood, so "0X30" does not equal 48. A value that was not
    // configured equals "invalid" and equals a missing record, while a configured 48 against
    // "invalid" is a difference.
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
        // The rows have no name, and shown_value gives a printable text even for an empty
        // optional, so a failure can still say which pair it was.
        SCOPED_TRACE(shown_value(c.configured) + " vs " + shown_value(c.recorded));
        EXPECT_EQ(cnp_values_equal(c.configured, c.recorded), c.equal);
    }
}

TEST(NicParse, DriverVersionNumberReadsTheTextBeforeTheFirstDashAsDecimal) {
    struct Case {
        const char *drv_ver;
        std::optional<double> number;
    };
    // Only the text before the first dash is read, and it has to be one plain decimal.
    // "24.10-0.7.0" gives 24.10, which is the number 24.1. "-1.0" has nothing before its dash, and
    // "5.15.0" has a second point, so neither gives a number.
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
    // Read as decimals the releases still sort correctly here, because 24.10 becomes 24.1 and that
    // is more than 24.07. The dereference is valid only because this text does parse.
    EXPECT_GT(*driver_version_number("24.10-0.7.0"), GDA_DRIVER_VERSION);
    EXPECT_EQ(driver_version_number("5.15.0-76-generic"), std::nullopt);
    // The required version itself must not count as below. This relies on the parsed 24.07 and the
    // constant rounding to the same double, or at least not to a smaller one.
    EXPECT_FALSE(*driver_version_number("24.07-0.6.1.0") < GDA_DRIVER_VERSION);
}

TEST(NicParse, DriverVersionsOfRealCapturesAgainst2407) {
    // DRV_ver as the inventory reads it: the text after the last ":" of the "version" line.
    const std::string tail = R"(grep --color=never "^version")";
    struct Case {
        int sample;
        std::string drv_ver;
        Gda_Verdict verdict;
        bool not_decimal;
    };
    // A version that is no decimal still gets the verdict below, with not_decimal set beside it. A
    // caller that looks at the verdict alone cannot tell 5.15.0 from a driver that is really
    // older, such as 23.10. For sample 1 the text before the dash is "3.0", so the date behind it
    // does no harm.
    const Case cases[] = {
        {1, "3.0-1 (January 2015)", Gda_Verdict::below, false},  // an old inbox mlx5_core
        {2, "5.15.0-76-generic", Gda_Verdict::below, true},      // the kernel's own driver
        {3, "23.10-1.1.9", Gda_Verdict::below, false},
        {4, "24.10-3.2.5", Gda_Verdict::above, false},  // 24.10 reads 24.1
        {5, "1.10.1-216.0.169.4", Gda_Verdict::below, true},
        {6, "6.13.7-061307-generic", Gda_Verdict::below, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        // The order matters: first the last line of the reply, then the text after its last colon.
        // The echoed command is thereby out of the way before the colon is looked for.
        const std::string drv_ver = text_after_last_colon(reply_last_line(
            node_reply("ethtool -i ens1f0 |" + tail, tail, realworld_capture("ethtool", c.sample))));
        EXPECT_EQ(drv_ver, c.drv_ver);
        const Gda_Reading reading = gda_driver_reading(drv_ver);
        EXPECT_EQ(reading.verdict, c.verdict);
        EXPECT_EQ(reading.not_decimal, c.not_decimal);
    }
    EXPECT_EQ(gda_driver_reading("24.07-0.6.1.0").verdict, Gda_Verdict::ok);
    // A version that could not be read at all is flagged in the same way as one that is no
    // decimal.
    EXPECT_TRUE(gda_driver_reading(std::nullopt).not_decimal);
}

TEST(NicParse, ModinfoFindsTheDkmsModuleAndItsVersion) {
    const std::string dkms =
        "modinfo mlx5_core\r\nfilename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko\r\n"
        "version:        24.07-0.6.1.0\r\nlicense:        Dual BSD/GPL\r\n";
    // The module counts when its path lies under updates/dkms. The results are whole lines with
    // their keys and without the carriage return, so a caller who wants the bare version still has
    // to cut at the colon.
    const auto found = parse_modinfo_mlx5(dkms);
    EXPECT_EQ(found.filename, "filename:       /lib/modules/6.1.0-18-amd64/updates/dkms/mlx5_core.ko");
    EXPECT_EQ(found.version, "version:        24.07-0.6.1.0");

    const std::string inbox =
        "modinfo mlx5_core\r\nfilename:       /lib/modules/6.1.0-18-amd64/kernel/drivers/net/ethernet/mellanox/"
        "mlx5/core/mlx5_core.ko.xz\r\nlicense:        Dual BSD/GPL\r\n";
    // A module from the kernel's own tree leaves both fields empty, even though modinfo did print
    // a filename line. An empty filename therefore means "no DKMS module", not "no module".
    const auto in_box = parse_modinfo_mlx5(inbox);
    EXPECT_EQ(in_box.filename, std::nullopt);
    EXPECT_EQ(in_box.version, std::nullopt);
}
