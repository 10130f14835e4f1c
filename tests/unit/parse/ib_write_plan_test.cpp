// The RDMA write test's plan: rounds of host pairs, device pairs with their ports, names, and the
// command lines sent to the nodes.
#include "parse/ib_write_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../support/realworld.h"

namespace {

// Rounds as "server>client" words, one string per round.
std::vector<std::string> show(const std::vector<Host_Round> &rounds) {
    // Host 0 is shown as A, host 1 as B and so on, which is readable for up to 26 hosts; the tests
    // use at most four.
    std::vector<std::string> out;
    for (const auto &round : rounds) {
        std::string text;
        for (const auto &pair : round)
            text += (text.empty() ? "" : " ") + std::string(1, char('A' + pair.server)) + ">" + char('A' + pair.client);
        out.push_back(text);
    }
    return out;
}

}  // namespace

// For host memory, round k pairs server i with client (i + k) mod n, so n hosts need n - 1 rounds
// and each host serves and writes in every round. For GPU memory just the ring of neighbours is
// run, split by server: A and C first, then B and D. With three hosts, A therefore appears twice
// in the first round, in A>B and C>A.
TEST(IbWritePlan, Rounds) {
    struct Case {
        std::size_t hosts;
        std::vector<std::string> host_memory, gpu_memory;
    };
    const std::vector<Case> cases = {
        {2, {"A>B B>A"}, {"A>B", "B>A"}},
        {3, {"A>B B>C C>A", "A>C B>A C>B"}, {"A>B C>A", "B>C"}},
        {4, {"A>B B>C C>D D>A", "A>C B>D C>A D>B", "A>D B>A C>B D>C"}, {"A>B C>D", "B>C D>A"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(show(host_memory_rounds(c.hosts)), c.host_memory) << c.hosts << " hosts";
        EXPECT_EQ(show(gpu_memory_rounds(c.hosts)), c.gpu_memory) << c.hosts << " hosts";
    }
}

// The client GPU changes fastest and the client device slowest, so with two of each the index is 8
// * client device + 4 * server device + 2 * server GPU + client GPU. The port is 18516 plus that
// index: entry 15 gets 18531.
TEST(IbWritePlan, HostPairWalksClientDeviceServerDeviceServerGpuClientGpuOnCountedPorts) {
    const auto pairs = host_pair_device_pairs({"c0", "c1"}, {"s0", "s1"}, {"0", "1"});
    ASSERT_EQ(pairs.size(), 16u);
    EXPECT_EQ(pairs[0], (Device_Pair{"c0", "s0", "0", "0", 18516}));
    EXPECT_EQ(pairs[1], (Device_Pair{"c0", "s0", "0", "1", 18517}));
    EXPECT_EQ(pairs[2], (Device_Pair{"c0", "s0", "1", "0", 18518}));
    EXPECT_EQ(pairs[4], (Device_Pair{"c0", "s1", "0", "0", 18520}));
    EXPECT_EQ(pairs[8], (Device_Pair{"c1", "s0", "0", "0", 18524}));
    EXPECT_EQ(pairs[15], (Device_Pair{"c1", "s1", "1", "1", 18531}));

    // Without GPUs there is one pair per device combination, with both GPU fields empty, and the
    // ports still count up.
    EXPECT_EQ(host_pair_device_pairs({"c0"}, {"s0", "s1"}, {}),
              (std::vector<Device_Pair>{{"c0", "s0", "", "", 18516}, {"c0", "s1", "", "", 18517}}));
}

// The server device is the outer loop here, and a device is never paired with itself. Three
// devices give 6 ordered pairs, times 4 GPU combinations makes 24. Entry 8 is the first with
// server b, after two clients of a with four entries each.
TEST(IbWritePlan, SingleHostPairsEveryDeviceWithEveryOtherOnTheConfiguredPort) {
    EXPECT_EQ(local_device_pairs({"mlx5_0", "mlx5_1"}, {}),
              (std::vector<Device_Pair>{{"mlx5_1", "mlx5_0", "", "", 0}, {"mlx5_0", "mlx5_1", "", "", 0}}));
    const auto gpu = local_device_pairs({"a", "b", "c"}, {"0", "1"});
    ASSERT_EQ(gpu.size(), 24u);
    EXPECT_EQ(gpu[1], (Device_Pair{"b", "a", "0", "1", 0}));
    EXPECT_EQ(gpu[4], (Device_Pair{"c", "a", "0", "0", 0}));
    EXPECT_EQ(gpu[8], (Device_Pair{"a", "b", "0", "0", 0}));
    EXPECT_TRUE(local_device_pairs({"a"}, {}).empty());
}

// The client comes first in both texts, although a Device_Pair stores the server's GPU before the
// client's: fields "2", "3" become gpu3_to and gpu2. The file name holds no host address, so the
// same devices on another pair of hosts give the same name.
TEST(IbWritePlan, NamesAndLabels) {
    const Device_Pair host{"mlx5_1", "mlx5_0", "", "", 18516};
    const Device_Pair gpu{"mlx5_1", "mlx5_0", "2", "3", 18516};
    EXPECT_EQ(pair_file_name(host), "mlx5_1_to_mlx5_0");
    EXPECT_EQ(pair_file_name(gpu), "mlx5_1_gpu3_to_mlx5_0_gpu2");
    EXPECT_EQ(pair_label(host, "10.0.0.2", "10.0.0.1"), "mlx5_1(10.0.0.2)==write_bw==>mlx5_0(10.0.0.1)");
    EXPECT_EQ(pair_label(gpu, "10.0.0.2", "10.0.0.1"), "mlx5_1(10.0.0.2)(GPU3)==write_bw==>mlx5_0(10.0.0.1)(GPU2)");
}

TEST(IbWritePlan, Commands) {
    Write_Bw_Settings roce;
    roce.roce = true;
    roce.grid_index = "3";
    roce.to_limit = "60";
    // The copy keeps grid_index "3", yet its expected command has no -x: the index is passed for
    // RoCE alone.
    Write_Bw_Settings ib = roce;
    ib.roce = false;
    Write_Bw_Settings plain;  // defaults: no limit, no GID index
    Write_Bw_Settings odd_exec = plain;
    odd_exec.test_exec = "/opt/perf tools/ib_write_bw";
    // A limit of "0" gives no timeout prefix, just like the unset default.
    odd_exec.to_limit = "0";
    const std::optional<std::string_view> server;  // no address: the server side
    struct Case {
        const Write_Bw_Settings &settings;
        std::optional<std::string_view> address;
        std::string gpu, port, expected;
    };
    // The commands are compared to the last space, including the trailing one and the double space
    // after --use_qora. An empty port falls back to 18515, and a GPU of "0" is still a GPU: it is
    // the empty string that drops the option.
    const std::vector<Case> cases = {
        {roce, server, "", "18516", "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 --port=18516 "},
        {roce, "192.168.1.2", "", "18516",
         "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 192.168.1.2 --port=18516 "},
        {roce, "192.168.1.2", "1", "18517",
         "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 192.168.1.2 --use_qora=1  --port=18517 "},
        {ib, "10.0.0.1", "", "18516", "timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 10.0.0.1 --port=18516 "},
        {plain, server, "0", "", "ib_write_bw -d mlx5_0 -n 5 -s 8000000 --use_qora=0  --port=18515 "},
        {odd_exec, "127.0.0.1", "", "",
         "'/opt/perf tools/ib_write_bw' -d mlx5_0 -n 5 -s 8000000 127.0.0.1 --port=18515 "},
    };
    for (const auto &c : cases) EXPECT_EQ(write_bw_command(c.settings, "mlx5_0", c.address, c.gpu, c.port), c.expected);

    EXPECT_EQ(tool_check_command("ib_write_bw"), "command -v ib_write_bw >/dev/null 2>&1");
    // Left unquoted, the semicolon would end the command and the shell would run b by itself.
    EXPECT_EQ(tool_check_command("a;b"), "command -v 'a;b' >/dev/null 2>&1");
    EXPECT_EQ(device_netdev_command("mlx5_0"), R"(ibdev2netdev | awk -v dev_name="mlx5_0" '$1==dev_name {print $5}')");
    // A plain name goes in double quotes, but there the shell would expand $(y), so a name with
    // special characters is put in single quotes.
    EXPECT_EQ(device_netdev_command("x\"$(y)"), R"(ibdev2netdev | awk -v dev_name='x"$(y)' '$1==dev_name {print $5}')");
    EXPECT_EQ(netdev_address_command("ens1f0"),
              R"(ifconfig ens1f0 | awk '$1=="inet" {sub(/^addr:/, "", $2); print $2}')");
    // The address through that pipeline, from both net-tools forms.
    const std::string tail = R"(awk '$1=="inet" {sub(/^addr:/, "", $2); print $2}')";
    for (const auto &[sample, address] : {std::pair{1, "192.168.2.106"}, {2, "10.0.0.155"}, {3, "10.42.1.158"}}) {
        const std::string reply =
            node_reply(netdev_address_command("wlan0"), tail, realworld_capture("ifconfig", sample));
        // The address is whatever follows the last line feed. Without one, rfind returns npos, and
        // adding 1 wraps to 0, so the whole reply is compared.
        EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), address) << sample;
    }
}

// The first shift is about half the host count, and later ones halve the gaps left: 8 hosts give
// 4, then 2 and 6, then 1, 3, 5 and 7. A sweep cut short is thus still spread evenly. One host has
// no shift.
TEST(IbWritePlan, QuickSweepTakesFarShiftsFirstThenHalvesTheGaps) {
    struct Case {
        std::size_t hosts, k;
        std::vector<std::size_t> shifts;
    };
    const std::vector<Case> cases = {
        {1, 3, {}},           {2, 1, {1}},
        {3, 1, {2}},          {4, 2, {2, 1}},
        {5, 9, {3, 1, 4, 2}},  // more than n-1: every shift
        {8, 3, {4, 2, 6}},    {8, 7, {4, 2, 6, 1, 3, 5, 7}},
        {10, 3, {5, 3, 8}},   {1000, 4, {500, 250, 750, 125}},
    };
    for (const auto &c : cases) EXPECT_EQ(spread_shifts(c.hosts, c.k), c.shifts) << c.hosts << " hosts, " << c.k;

    // For every size and count: k distinct shifts, the first nearest n/2, each host serving k
    // distinct clients and writing to k distinct servers.
    for (std::size_t n = 2; n <= 40; ++n)
        for (std::size_t k = 1; k < n; ++k) {
            const auto shifts = spread_shifts(n, k);
            ASSERT_EQ(shifts.size(), k) << n;
            // The unsigned difference is taken as larger minus smaller, since it would otherwise
            // wrap below zero. For 5 hosts the first shift is 3, and 6 - 5 = 1.
            EXPECT_LE(std::max(2 * shifts[0], n) - std::min(2 * shifts[0], n), 1u) << n;
            // Sets ignore repeats, so a size of k proves that the k partners are all different.
            std::vector<std::set<std::size_t>> clients(n), servers(n);
            for (const auto &round : shift_rounds(n, shifts))
                for (const auto &pair : round) {
                    clients[pair.server].insert(pair.client);
                    servers[pair.client].insert(pair.server);
                }
            for (std::size_t host = 0; host < n; ++host) {
                EXPECT_EQ(clients[host].size(), k) << n << " hosts, " << k << " shifts, host " << host;
                EXPECT_EQ(servers[host].size(), k) << n << " hosts, " << k << " shifts, host " << host;
                EXPECT_FALSE(clients[host].contains(host));
            }
        }
    // Given every shift in rising order, the sweep is the same as the full plan.
    EXPECT_EQ(shift_rounds(4, {1, 2, 3}), host_memory_rounds(4));
}

// The ports differ throughout and play no part. Empty GPU fields do not count as a shared GPU, or
// the first case would clash.
TEST(IbWritePlan, DevicePairsClashOnASharedDeviceOrGpuOfEitherSide) {
    const Device_Pair a{"c0", "s0", "", "", 18516};
    struct Case {
        Device_Pair other;
        bool clash;
    };
    const std::vector<Case> cases = {
        {{"c1", "s1", "", "", 18517}, false},
        {{"c0", "s1", "", "", 18517}, true},  // the client device
        {{"c1", "s0", "", "", 18517}, true},  // the server device
    };
    for (const auto &c : cases)
        EXPECT_EQ(pairs_clash(a, c.other), c.clash) << c.other.client_device << c.other.server_device;
    const Device_Pair g{"c0", "s0", "0", "1", 18516};
    // Both pairs use GPUs 0 and 1, but on opposite sides. The same number on the other host is
    // another GPU.
    EXPECT_FALSE(pairs_clash(g, {"c1", "s1", "1", "0", 18517}));
    EXPECT_TRUE(pairs_clash(g, {"c1", "s1", "0", "0", 18517}));  // the server GPU
    EXPECT_TRUE(pairs_clash(g, {"c1", "s1", "1", "1", 18517}));  // the client GPU

    // The limit is the scarcest resource: 2 client devices against 3 server devices give 2, a
    // single GPU gives 1, and 2 GPUs hold 3 by 3 devices to 2.
    EXPECT_EQ(max_clash_free(host_pair_device_pairs({"c0", "c1"}, {"s0", "s1", "s2"}, {})), 2u);
    EXPECT_EQ(max_clash_free(host_pair_device_pairs({"c0", "c1"}, {"s0", "s1"}, {"0"})), 1u);
    EXPECT_EQ(max_clash_free(host_pair_device_pairs({"c0", "c1", "c2"}, {"s0", "s1", "s2"}, {"0", "1"})), 2u);
    // No pairs still give 1, not 0.
    EXPECT_EQ(max_clash_free({}), 1u);
}
