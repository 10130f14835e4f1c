// Slurm's node table from a capture of the lab's slurmctld (node2 drained by this tool, node4 by
// hand), and the node names allowed into scontrol command lines.
#include "parse/slurm_nodes.h"

#include <gtest/gtest.h>

#include "../support/test_data.h"
#include "base/file_io.h"

TEST(SlurmNodes, ReadsNameAddressHostNameStateAndReasonOfEveryNode) {
    const auto text = read_file(test_data_dir() + "/slurm/show_node_oneliner.txt");
    ASSERT_TRUE(text);
    const auto nodes = parse_scontrol_nodes(*text);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].name, "node1");
    EXPECT_EQ(nodes[0].address, "198.18.0.1");
    EXPECT_EQ(nodes[0].host_name, "node1");
    EXPECT_EQ(nodes[0].state, "IDLE");
    EXPECT_EQ(nodes[0].reason, "");
    EXPECT_FALSE(slurm_node_drained(nodes[0]));
    EXPECT_EQ(nodes[1].state, "IDLE+DRAIN");
    EXPECT_EQ(nodes[1].reason, "qk-vorn: precheck.iommu_on 20270103-130000");  // without "[root@...]"
    EXPECT_TRUE(slurm_node_drained(nodes[1]));
    EXPECT_EQ(nodes[3].reason, "maintenance by hand");
}

TEST(SlurmNodes, StatesAndReasonsOfOtherShapes) {
    const auto nodes = parse_scontrol_nodes(
        "NodeName=gpu-a01 NodeAddr=10.0.0.7 NodeHostName=gpu-a01.dc State=DOWN*+DRAIN Reason=Not responding "
        "[slurm@2024-05-01T10:00:00]\r\n"
        "\n"
        "garbage line\n"
        "NodeName=gpu-a02 NodeAddr=10.0.0.8 NodeHostName=gpu-a02 State=MIXED Reason=(null)\n");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].reason, "Not responding");
    EXPECT_TRUE(slurm_node_down(nodes[0]));
    EXPECT_TRUE(slurm_node_drained(nodes[0]));
    EXPECT_EQ(nodes[0].host_name, "gpu-a01.dc");
    EXPECT_EQ(nodes[1].reason, "");
    EXPECT_FALSE(slurm_node_down(nodes[1]));
}

TEST(SlurmNodes, NodeNamesForCommandLines) {
    for (const char *good : {"node1", "gpu-a01", "rack_2.n3"}) EXPECT_TRUE(valid_slurm_node_name(good)) << good;
    for (const char *bad : {"", "-n", "node[1-2]", "a,b", "a b", "a;rm", "n$(x)", "n'1"})
        EXPECT_FALSE(valid_slurm_node_name(bad)) << bad;
}
