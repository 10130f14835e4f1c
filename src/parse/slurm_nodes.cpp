// Reading `scontrol -o show node`.
#include "parse/slurm_nodes.h"

#include <cctype>

namespace {

// The value of " KEY=" in the line up to the next space; empty when the key is absent.
std::string node_field(std::string_view line, std::string_view key) {
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        if (at != 0 && line[at - 1] != ' ') continue;
        const std::size_t start = at + key.size();
        const std::size_t end = line.find(' ', start);
        return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    return {};
}

// Reason is the last field and holds spaces; Slurm appends " [user@time]".
std::string node_reason(std::string_view line) {
    const std::size_t at = line.find(" Reason=");
    if (at == std::string_view::npos) return {};
    std::string_view reason = line.substr(at + 8);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r')) reason.remove_suffix(1);
    if (!reason.empty() && reason.back() == ']') {
        const std::size_t open = reason.rfind(" [");
        if (open != std::string_view::npos && reason.find('@', open) != std::string_view::npos)
            reason = reason.substr(0, open);
    }
    return reason == "(null)" || reason == "none" ? std::string() : std::string(reason);
}

bool state_has(const Slurm_Node &node, std::string_view word) { return node.state.find(word) != std::string::npos; }

}  // namespace

std::vector<Slurm_Node> parse_scontrol_nodes(std::string_view text) {
    std::vector<Slurm_Node> nodes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        Slurm_Node node{node_field(line, "NodeName="), node_field(line, "NodeAddr="),
                        node_field(line, "NodeHostName="), node_field(line, "State="), node_reason(line)};
        if (!node.name.empty()) nodes.push_back(std::move(node));
    }
    return nodes;
}

bool slurm_node_drained(const Slurm_Node &node) { return state_has(node, "DRAIN"); }
bool slurm_node_down(const Slurm_Node &node) { return state_has(node, "DOWN") || state_has(node, "FAIL"); }

bool valid_slurm_node_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-') return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}
