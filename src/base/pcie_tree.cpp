// The PCIe topology tree and its drawing.
#include "base/pcie_tree.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "base/file_io.h"

// Finds the child by name or adds it at the end, so children keep the order of first insertion.
// Adding one may relocate its siblings, so references returned earlier for this node must not be
// kept.
Pcie_Tree &Pcie_Tree::child(const std::string &key) {
    for (auto &[name, subtree] : children) {
        if (name == key) return subtree;
    }
    children.emplace_back(key, Pcie_Tree{});
    return children.back().second;
}

void Pcie_Tree::insert(const std::vector<std::string> &path) {
    Pcie_Tree *node = this;
    // Paths share their common start: a/b and a/c give one a with two children. An empty path adds
    // nothing.
    for (const auto &key : path) node = &node->child(key);
}

namespace {

// Adds lines depth first, parent before children. Below a last child the prefix grows by blanks,
// otherwise by a bar that leads down to the next sibling.
void draw_into(const Pcie_Tree &tree, const std::string &prefix, std::vector<std::string> &lines) {
    for (std::size_t i = 0; i < tree.children.size(); ++i) {
        const bool last = i + 1 == tree.children.size();
        const auto &[key, subtree] = tree.children[i];
        lines.push_back(prefix + (last ? "└── " : "├── ") + key);
        if (!subtree.empty()) draw_into(subtree, prefix + (last ? "    " : "│   "), lines);
    }
}

}  // namespace

std::vector<std::string> Pcie_Tree::draw(const std::string &prefix) const {
    std::vector<std::string> lines;
    draw_into(*this, prefix, lines);
    return lines;
}

void Pcie_Tree::_print_tree(const Pcie_Tree &tree, const std::string &prefix, const std::string &to_file) {
    std::string text;
    // The drawing is built as one text so that it goes out in a single write.
    for (const auto &line : tree.draw(prefix)) text += line + "\n";
    // An empty to_file selects standard output, flushed at once so that the tree does not linger
    // in the buffer.
    if (to_file.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    if (!append_file(to_file, text)) throw std::runtime_error(fmt::format("无法写入文件{}", to_file));
}
