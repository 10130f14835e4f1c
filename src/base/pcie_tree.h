// The PCIe topology tree of one host: NUMA nodes, then the PCI addresses of each device's chain
// from its root port down, then a leaf naming the device ("GPU0", "NIC1"). Devices that share the
// start of their chains share those nodes; every level keeps the order of first insertion.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Pcie_Tree {
    // Declared so the tree is no aggregate: checking whether an aggregate can be built from {}
    // needs its pair type complete while that pair is still being defined (clang refuses).
    Pcie_Tree() = default;

    // Children in the order they were first inserted.
    std::vector<std::pair<std::string, Pcie_Tree>> children;

    bool empty() const { return children.empty(); }
    // The child with this key, appended when missing.
    Pcie_Tree &child(const std::string &key);
    // Inserts a path of keys, each nested in the one before.
    void insert(const std::vector<std::string> &path);

    // The drawing, one line per node without line ends: "├── key" for every key but the last of
    // its level, "└── key" for the last; the levels below are indented by "│   " under a key
    // with later siblings and by four blanks under the last one.
    std::vector<std::string> draw(const std::string &prefix = "") const;

    // Draws the tree on standard output when to_file is empty; otherwise appends the lines to
    // to_file, each ending in LF. Throws std::runtime_error when the file cannot be written.
    static void _print_tree(const Pcie_Tree &tree, const std::string &prefix = "", const std::string &to_file = "");
};
