// Reading a host's collected kernel log for NIC links that flapped during the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// More "Link up" or "Link down" messages of one interface than this is a flapping link.
inline constexpr std::size_t MAX_LINK_EVENTS = 5;

struct Link_Events {
    std::string name;      // the interface
    std::size_t up = 0;    // occurrences of "{name}: Link up" anywhere in the text
    std::size_t down = 0;  // occurrences of "{name}: Link down"
    bool flapping() const { return up > MAX_LINK_EVENTS || down > MAX_LINK_EVENTS; }
};

// Every interface named before a ": Link up" (a run of word characters), once, in the order of
// its first appearance, with plain substring counts: messages of "veth0" also count for "eth0".
// An interface that only ever went down is not listed.
std::vector<Link_Events> analyse_link_events(std::string_view kernel_log);

// Non-overlapping occurrences of `needle` in `text` (needle not empty).
std::size_t count_occurrences(std::string_view text, std::string_view needle);
