// Reading a host's collected kernel log for NIC links that flapped during the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// More "Link up" or "Link down" messages of one interface than this is a flapping link.
inline constexpr std::size_t MAX_LINK_EVENTS = 5;

struct Link_Events {
    std::string name;      // the interface, or "{device} port {n}" for an InfiniBand port
    std::size_t up = 0;    // its link-up messages anywhere in the text
    std::size_t down = 0;  // its link-down messages
    bool flapping() const { return up > MAX_LINK_EVENTS || down > MAX_LINK_EVENTS; }
};

// Every link named in a link-up message, once, in the order of its first appearance, with plain
// substring counts of its up and down messages (so messages of "veth0" also count for "eth0").
// The drivers word them differently:
//   "{IF}: Link up" / "{IF}: Link down"                     mlx5_core and most drivers
//   "{IF}: NIC Link is Up, 100000 Mbps ..." / "{IF}: NIC Link is Down"      bnxt_en
//   "{dev}: Port: {n} Link ACTIVE" / "{dev}: Port: {n} Link DOWN"    InfiniBand ports (mlx5_ib)
// A link that only ever went down is not listed.
std::vector<Link_Events> analyse_link_events(std::string_view kernel_log);

// Non-overlapping occurrences of `needle` in `text` (needle not empty).
std::size_t count_occurrences(std::string_view text, std::string_view needle);
