// Readings of the collective performance test: the management interface in `ip addr show`, the
// management network, and the group result file (status, host info, 1 GiB row, data check).
#include "parse/vcoll_perf.h"

#include <gtest/gtest.h>

#include "../support/realworld.h"

#include <stdexcept>

namespace {

// `ip addr show` as the terminal returns it (CR LF), with an address that the host's own is a
// prefix of on another interface.
const std::string kIpAddr =
    "ip addr show\r\n"
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\r\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\r\n"
    "    inet 127.0.0.1/8 scope host lo\r\n"
    "       valid_lft forever preferred_lft forever\r\n"
    "2: ens1f0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 9000 qdisc noqueue state UP group default qlen 1000\r\n"
    "    link/ether 02:00:c6:13:01:01 brd ff:ff:ff:ff:ff:ff\r\n"
    "    inet 10.0.0.10/24 brd 10.0.0.255 scope global ens1f0\r\n"
    "       valid_lft forever preferred_lft forever\r\n"
    "3: eth0@if12: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\r\n"
    "    link/ether 02:00:c6:12:00:01 brd ff:ff:ff:ff:ff:ff link-netnsid 0\r\n"
    "    inet6 fe80::1/64 scope link\r\n"
    "       valid_lft forever preferred_lft forever\r\n"
    "    inet 10.0.0.1/24 brd 10.0.0.255 scope global eth0\r\n"
    "       valid_lft forever preferred_lft forever\r\n"
    "4: ens1f1: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 9000 qdisc noqueue state DOWN group default\r\n"
    "    link/ether 02:00:c6:13:02:01 brd ff:ff:ff:ff:ff:ff";

// These lines hold the words "#wrong" and "1G" but no data. The healthy case below shows that they
// are taken neither for a 1 GiB row nor for a failed data check.
const std::string kHeader =
    "# nThread 1 nGpus 1 minBytes 8 maxBytes 1G step: 2(factor) warmup iters: 5 iters: 20\r\n"
    "#       size         count      type   redop    root     time   algbw   busbw #wrong     time   algbw   busbw "
    "#wrong\r\n"
    "#        (B)    (elements)                               (us)  (GB/s)  (GB/s)            (us)  (GB/s)  (GB/s)"
    "       \r\n";

// The order is that of a result file: host info, the command as a comment, the echoed command, the
// header, the rows and the exit status last. The first two lines end in LF and the rest in CR LF,
// so a reader has to cope with both. Rows and status bring their own line ends.
std::string group_file(const std::string &rows, const std::string &status) {
    return "host_info: 10.0.0.1:8,10.0.0.2:8\n# test_cmd: timeout 300 mpirun -host 10.0.0.1:8,10.0.0.2:8 x; echo $?\n"
           "timeout 300 mpirun -host 10.0.0.1:8,10.0.0.2:8 x; echo $?\r\n" +
           kHeader + rows + status;
}

}  // namespace

TEST(VcollPerfParse, SocketIfname) {
    // The reply comes last and has a default, so a case that gives three values is read against
    // kIpAddr, and one that needs other text adds a fourth.
    struct Case {
        const char *name;
        std::string address;
        std::optional<std::string> expected;
        std::string reply = kIpAddr;
    };
    const std::string header = "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qd\n";
    const Case cases[] = {
        // "eth0@if12": a veth's name ends before the "@", as a VLAN's does.
        {"the interface carrying the address, after other blocks", "10.0.0.1", "eth0"},
        // Real captures of `ip addr`.
        {"ip_addr/1: a VLAN on a bond", "10.250.133.102", "bond0.529", node_reply("ip addr show", "", realworld_capture("ip_addr", 1))},
        {"ip_addr/1: an IPoIB interface", "10.155.48.78", "ib0", node_reply("ip addr show", "", realworld_capture("ip_addr", 1))},
        {"ip_addr/3: after an altname line", "192.168.52.131", "ens33", node_reply("ip addr show", "", realworld_capture("ip_addr", 3))},
        {"ip_addr/3: docker0", "172.17.0.1", "docker0", node_reply("ip addr show", "", realworld_capture("ip_addr", 3))},
        {"ip_addr/4: a secondary address", "192.168.5.11", "ens32", node_reply("ip addr show", "", realworld_capture("ip_addr", 4))},
        {"the address is a whole word: 10.0.0.1 is not 10.0.0.10", "10.0.0.10", "ens1f0"},
        {"loopback", "127.0.0.1", "lo"},
        {"no interface carries it", "10.0.0.2", std::nullopt},
        {"tab indentation", "10.0.0.1", "eth0", "2: eth0: <UP>\n\tlink/ether 02:00\n\tinet 10.0.0.1/24\n"},
        // Blank lines end a block; eighty of them once made the search give up with an error,
        // and so did a block of forty indented lines without the address.
        {"a run of blank lines after a header", "10.0.0.1", std::nullopt,
         header + std::string(80, '\n') + "    inet 10.0.0.1/8 scope host lo\n"},
        {"a long block without the address", "10.0.0.1", std::nullopt, [&] {
             std::string reply = header;
             for (int i = 0; i < 40; ++i) reply += "    inet 10.0.0.10/24 brd 10.0.0.255\r\n";
             return reply;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(socket_ifname(c.reply, c.address), c.expected);
    }
    // The address's dots match only dots.
    EXPECT_EQ(socket_ifname("2: eth0: <UP>\n    inet 10a0b0c1/24\n", "10.0.0.1"), std::nullopt);
}

TEST(VcollPerfParse, ManagementNetwork) {
    const std::pair<const char *, const char *> good[][2] = {
        {{"10.1.2.3", "255.255.255.0"}, {"10.1.2.0/24", ""}},
        {{"10.1.2.3", "24"}, {"10.1.2.0/24", ""}},
        {{"198.18.200.7", "255.255.240.0"}, {"198.18.192.0/20", ""}},
        {{"10.1.2.3", "32"}, {"10.1.2.3/32", ""}},
        {{"10.1.2.3", "0"}, {"0.0.0.0/0", ""}},
        {{"10.1.2.3", "0.0.0.0"}, {"0.0.0.0/0", ""}},
    };
    for (const auto &c : good) {
        SCOPED_TRACE(std::string(c[0].first) + " " + c[0].second);
        EXPECT_EQ(management_network(c[0].first, c[0].second), c[1].first);
    }
    for (const char *mask :
         {"255.0.255.0", "0.0.0.255", "33", "/24", "255.255.255", "024.0.0.0", "", "abc", "-8", "\"255.255.255.0\""}) {
        SCOPED_TRACE(mask);
        // A plain EXPECT_THROW would not look at the message, which must repeat the mask exactly
        // as given, also when it is empty or quoted. ADD_FAILURE does not throw, so an accepted
        // mask is reported without reaching the handler.
        try {
            management_network("10.1.2.3", mask);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), std::string("无效的子网掩码: ") + mask);
        }
    }
}

TEST(VcollPerfParse, GroupFile) {
    struct Case {
        const char *name;
        std::string text;
        std::string status;
        std::optional<double> bus_bw;
        bool data_invalid;
    };
    // Split at blanks this gives 13 pieces, counted from 0: piece 7 is the out-of-place bus
    // bandwidth 163.09 and piece 8 its #wrong count. Pieces 9 to 12 repeat time, bandwidths and
    // #wrong for the in-place run, so 163.42 must not be picked.
    const std::string row_1g = "1073741824 268435456 float sum -1 26000.00 41.30 163.09 0 25948.00 41.38 163.42 0\r\n";
    // Half the size of the row above. Its 77.44 must not be reported when the 1 GiB row is absent.
    const std::string row_512m = "536870912 134217728 float sum -1 13000.00 41.30 77.44 0 12974.00 41.38 77.59 0\r\n";
    // Bandwidth comes from the 1 GiB row, while the data check looks at smaller rows too, so a
    // file can have 163.09 and still be invalid. No usable 1 GiB row gives an empty bandwidth, not
    // zero. Status 124 is what timeout returns when it stops the command. The status is the last
    // line without its blanks, and an empty file gives an empty status.
    const Case cases[] = {
        {"healthy: the eighth field of the 1 GiB row", group_file(row_512m + row_1g, "0\r\n"), "0", 163.09, false},
        {"the last 1 GiB row counts",
         group_file(row_1g + "1073741824 268435456 float sum -1 1 2 150.5 0 1 2 3 0\r\n", "0\r\n"), "0", 150.5, false},
        {"#wrong non-zero in a smaller row",
         group_file("1048576 262144 float sum -1 40.00 26.21 45.87 1024 40.00 26.26 45.96 1024\r\n" + row_1g, "1\r\n"),
         "1", 163.09, true},
        {"only the in-place #wrong is non-zero: piece 9 is out of place",
         group_file("1048576 262144 float sum -1 40.00 26.21 45.87 0 40.00 26.26 45.96 7\r\n", "0\r\n"), "0",
         std::nullopt, false},
        {"rows padded with runs of blanks never give 13 pieces",
         group_file("  1048576   262144   float  sum  -1  40.00  26.21  45.87  1024  40.00  26.26  45.96  1024\r\n",
                    "1\r\n"),
         "1", std::nullopt, false},
        {"timed out before the 1 GiB row", group_file(row_512m, "124\r\n"), "124", std::nullopt, false},
        {"a row cut before its eighth field is not measured",
         group_file("1073741824 268435456 float sum -1 26000.00\r\n", "1\r\n"), "1", std::nullopt, false},
        {"status line with blanks, LF ends and a lone CR", "host_info: h\nrow\rmore\n  0  \n", "0", std::nullopt,
         false},
        {"empty file", "", "", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_vcoll_group(c.text);
        EXPECT_EQ(reading.status, c.status);
        // Exact equality works for these doubles because the file's text and the literal here are
        // the same decimal number and convert to the same value.
        EXPECT_EQ(reading.bus_bw, c.bus_bw);
        EXPECT_EQ(reading.data_invalid, c.data_invalid);
    }
    const auto healthy = read_vcoll_group(group_file(row_1g, "0\r\n"));
    EXPECT_EQ(healthy.host_info, "10.0.0.1:8,10.0.0.2:8");
    // The stored row has lost its CR LF, hence the two characters cut from the expected text.
    EXPECT_EQ(healthy.row, row_1g.substr(0, row_1g.size() - 2));
    EXPECT_EQ(healthy.fields.size(), 13u);
    EXPECT_EQ(healthy.fields[7], "163.09");
}

TEST(VcollPerfParse, QuotesAndNumbers) {
    EXPECT_EQ(without_double_quotes("\"-b 8 -e 1G\""), "-b 8 -e 1G");
    // Double quotes are stripped from both ends however many there are, but one inside the text
    // stays.
    EXPECT_EQ(without_double_quotes("\"\"a\"b\"\""), "a\"b");
    EXPECT_EQ(without_double_quotes("'a'"), "'a'");
    EXPECT_EQ(read_bandwidth("46.52"), 46.52);
    EXPECT_EQ(read_bandwidth("40"), 40.0);
    // The whole text must be a plain decimal number. A bare strtod would accept each of these
    // except the empty one, stopping early at "40GB/s" or reading "0x10" as 16.
    for (const char *bad : {"", "40GB/s", "nan", "inf", " 40", "0x10"})
        EXPECT_EQ(read_bandwidth(bad), std::nullopt) << bad;
}
