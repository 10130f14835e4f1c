// IPv4 text and numbers, address gaps, whole-number text, and the host-list helpers.
#include "base/ip_utils.h"
#include "base/list_utils.h"
#include "base/str_to_int.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

TEST(IpUtils, TextAndNumberRoundTrip) {
    const struct {
        const char *text;
        std::uint32_t value;
    } cases[] = {{"0.0.0.0", 0}, {"10.0.0.1", 0x0A000001}, {"192.168.1.255", 0xC0A801FF}, {"255.255.255.255", 0xFFFFFFFF}};
    for (const auto &c : cases) {
        EXPECT_EQ(ip_to_int(c.text), c.value) << c.text;
        EXPECT_EQ(int_to_ip(c.value), c.text);
    }
}

// Leading zeros, signs, spaces, hex and a wrong number of octets are all refused. A bad address
// has to throw, since every 32-bit value, 0 included, is a valid address and none is left over to
// mean failure.
TEST(IpUtils, OnlyPlainDottedDecimalIsAnAddress) {
    for (const char *bad : {"", "10.0.0", "10.0.0.1.", "10.0.0.1.2", "10.0.0.256", "010.0.0.1", "10.0.0.01", " 10.0.0.1",
                            "10.0.0.1 ", "10.0.0.-1", "10.0.0.+1", "1.2.3.4;reboot", "a.b.c.d", "10..0.1", "0x0A.0.0.1"}) {
        EXPECT_FALSE(is_ipv4(bad)) << bad;
        EXPECT_THROW(ip_to_int(bad), std::invalid_argument) << bad;
    }
    EXPECT_TRUE(is_ipv4("10.0.0.0"));
}

TEST(IpUtils, HostNamesAreLabelsWithALastLabelNotAllDigits) {
    for (const char *name : {"node1", "gpu-001", "GPU7", "a.example.com", "1node", "rack1-gpu01.cluster", "a"})
        EXPECT_TRUE(is_host_name(name)) << name;
    // One label may have 63 characters; 64 are refused.
    const std::string label63(63, 'a'), label64(64, 'a');
    EXPECT_TRUE(is_host_name(label63 + ".b"));
    // The 64-character label is passed through c_str() because the elements of a braced list in a
    // loop must share one type, here const char *.
    for (const std::string bad : {"", "10.0.0.256", "10.1", "12", "a.1", "-node", "node-", "a..b", ".a", "a.",
                                  "no_de", "n:1", "$(reboot)", "a b", label64.c_str()})
        EXPECT_FALSE(is_host_name(bad)) << bad;
    EXPECT_FALSE(is_host_name(std::string(254, 'a')));
}

TEST(IpUtils, SortsAndNamesTheGaps) {
    const Ip_Gaps gaps = sort_and_check_ips({"10.0.0.5", "10.0.0.1", "10.0.0.2", "10.0.1.1", "10.0.0.7"});
    EXPECT_EQ(gaps.sorted, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.7", "10.0.1.1"}));
    EXPECT_EQ(gaps.messages, (std::vector<std::string>{
                                 "在 10.0.0.2 和 10.0.0.5 之间缺失 2 个IP，从 10.0.0.3 到 10.0.0.4",
                                 "在 10.0.0.5 和 10.0.0.7 之间缺失IP: 10.0.0.6",
                                 "在 10.0.0.7 和 10.0.1.1 之间缺失 249 个IP，从 10.0.0.8 到 10.0.1.0",
                             }));
    // Repeated entries and neighbours leave no gap, also at the top of the range, where the
    // neighbour of 255.255.255.255 once wrapped around to 0.
    const std::pair<std::vector<std::string>, std::vector<std::string>> edges[] = {
        {{"10.0.0.2", "10.0.0.1", "10.0.0.2"}, {}},
        {{"255.255.255.255", "255.255.255.255"}, {}},
        {{"255.255.255.255", "255.255.255.254"}, {}},
        {{"255.255.255.253", "255.255.255.255"}, {"在 255.255.255.253 和 255.255.255.255 之间缺失IP: 255.255.255.254"}},
        {{"0.0.0.0", "255.255.255.255"},
         {"在 0.0.0.0 和 255.255.255.255 之间缺失 4294967294 个IP，从 0.0.0.1 到 255.255.255.254"}},
    };
    // The widest gap, 4294967294 addresses, still fits in 32 unsigned bits but not in a signed
    // int.
    for (const auto &[ips, messages] : edges) EXPECT_EQ(sort_and_check_ips(ips).messages, messages) << ips.front();
    try {
        // host-b would do as a host name, but gaps need numbers, so one such entry makes the whole
        // call throw.
        sort_and_check_ips({"10.0.0.1", "host-b"});
        FAIL();
    } catch (const std::invalid_argument &e) {
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("无效的IP地址格式: ", 0), 0u) << e.what();
    }
}

// Prefixes are lower case only, and a prefixed number may have a space after it but not before it,
// while a decimal may have both. A leading zero does not refuse a number: 007 is 7. The whole text
// must be used up, and a value one past the largest long long gives nothing instead of wrapping.
// The smallest value is written as a subtraction because its digits alone do not fit in a long
// long.
TEST(StrToInt, ReadsOctalHexAndDecimal) {
    const struct {
        const char *text;
        std::optional<long long> expected;
    } cases[] = {
        {"0x1f", 31}, {"0xFF", 255}, {"0o17", 15}, {"42", 42}, {" -7 ", -7}, {"+3", 3}, {"007", 7}, {"0x30 ", 48},
        {"9223372036854775807", 9223372036854775807LL}, {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775808", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"invalid", std::nullopt},
        {"0o8", std::nullopt}, {"0x", std::nullopt}, {"0x-1", std::nullopt}, {" 0x1f", std::nullopt},
        {"0X1F", std::nullopt}, {"1 2", std::nullopt}, {"- 1", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(str_to_int(c.text), c.expected) << '"' << c.text << '"';
}

// The chunk size is a double and is cut to a whole number first: 2.9 works as 2, and 0.9 becomes 0
// and is refused like 0 itself. A size far above the list length gives one chunk with all hosts.
TEST(ListUtils, SplitListCutsIntoConsecutiveChunks) {
    const Host_Group hosts = {"a", "b", "c", "d", "e"};
    EXPECT_EQ(split_list(hosts, 2), (std::vector<Host_Group>{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(split_list(hosts, 2.9), (std::vector<Host_Group>{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(split_list(hosts, 5), (std::vector<Host_Group>{hosts}));
    EXPECT_EQ(split_list(hosts, 1e18), (std::vector<Host_Group>{hosts}));
    // An empty list gives no chunks, not one empty chunk.
    EXPECT_TRUE(split_list({}, 3).empty());
    for (double bad : {0.0, 0.9, -1.0}) EXPECT_THROW(split_list(hosts, bad), std::invalid_argument) << bad;
    // Joining the chunks gives back the hosts in their first order, so nothing is lost or moved.
    EXPECT_EQ(double_array_to_single(split_list(hosts, 2)), hosts);
}

// The first of each repeated host stays where it was, so b, a, b, c, a becomes b, a, c and is not
// sorted.
TEST(ListUtils, RepeatsAndFormatting) {
    EXPECT_EQ(drop_repeats({"b", "a", "b", "c", "a"}), (Host_Group{"b", "a", "c"}));
    EXPECT_EQ(format_list({"10.0.0.1", "10.0.0.2"}), "['10.0.0.1', '10.0.0.2']");
    EXPECT_EQ(format_list({}), "[]");
}

}  // namespace
