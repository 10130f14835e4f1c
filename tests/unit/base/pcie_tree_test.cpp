// The PCIe tree: shared chain starts, insertion order and the drawing.
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_log.h"
#include "base/file_io.h"
#include "base/pcie_tree.h"

// Each insert passes one chain from the NUMA node down to a named device, and the tree reuses the
// nodes that a new chain shares with earlier ones from its start. The drawing is checked twice, as
// lines returned by draw and as text that _print_tree adds to a file.
TEST(PcieTree, SharedSwitchesAreDrawnOnceInInsertionOrder) {
    Pcie_Tree tree;
    // Two GPUs behind one switch, a third on another NUMA node, then a NIC behind the first switch.
    tree.insert({"NUMA_NODE [0]", "0000:10:01.0", "0000:11:00.0", "0000:12:00.0", "0000:13:00.0", "GPU0"});
    // The first three names exist already, so only the part from 0000:12:01.0 down is new.
    tree.insert({"NUMA_NODE [0]", "0000:10:01.0", "0000:11:00.0", "0000:12:01.0", "0000:14:00.0", "GPU1"});
    tree.insert({"NUMA_NODE [-1]", "0000:c0:01.0", "0000:c1:00.0", "GPU2"});
    // Inserted after the second NUMA node, yet it belongs under the first, which keeps its place
    // at the top.
    tree.insert({"NUMA_NODE [0]", "0000:10:01.0", "0000:11:00.0", "0000:12:02.0", "0000:15:00.0", "NIC0"});
    // A node with a later sibling continues as "│" in the rows below it, while the last child
    // leaves blanks there.
    const std::vector<std::string> expected = {
        "├── NUMA_NODE [0]",
        "│   └── 0000:10:01.0",
        "│       └── 0000:11:00.0",
        "│           ├── 0000:12:00.0",
        "│           │   └── 0000:13:00.0",
        "│           │       └── GPU0",
        "│           ├── 0000:12:01.0",
        "│           │   └── 0000:14:00.0",
        "│           │       └── GPU1",
        "│           └── 0000:12:02.0",
        "│               └── 0000:15:00.0",
        "│                   └── NIC0",
        "└── NUMA_NODE [-1]",
        "    └── 0000:c0:01.0",
        "        └── 0000:c1:00.0",
        "            └── GPU2",
    };
    EXPECT_EQ(tree.draw(), expected);
}

TEST(PcieTree, PrintAppendsLinesToTheFile) {
    TempLog dir;
    const std::string file = (dir.dir / "topo_tree").string();
    Pcie_Tree tree;
    tree.insert({"NUMA_NODE [12]", "0000:e0:01.0", "NIC0"});
    // The file has content beforehand, which must still be at its start after printing.
    write_file(file, "earlier\n");
    Pcie_Tree::_print_tree(tree, "", file);
    const std::string expected = "earlier\n└── NUMA_NODE [12]\n    └── 0000:e0:01.0\n        └── NIC0\n";
    EXPECT_EQ(read_file(file), expected);

    Pcie_Tree::_print_tree(Pcie_Tree{}, "", file);  // an empty tree adds nothing
    EXPECT_EQ(read_file(file), expected);
}
